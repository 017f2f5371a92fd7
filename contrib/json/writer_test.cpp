/*
 * Pins down the exact text json::Writer appends for each kind of value: layout with tabs and line
 * ends, escapes, and numbers with six decimals. The tests build small trees of elements and
 * compare whole strings, so a changed space or line break fails them. Two helpers collect the text
 * in a fresh string: one starts at WriteObject, the other lets the value hand itself to the writer
 * through Accept.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using json::Array;
using json::Boolean;
using json::Null;
using json::Number;
using json::Object;
using json::String;
using json::UnknownElement;

std::string Write(const Object& object) {
    std::string out;
    json::Writer writer(out);
    writer.WriteObject(object);
    return out;
}

// The text of one member value, without the surrounding object.
std::string WriteValue(const UnknownElement& value) {
    std::string out;
    json::Writer writer(out);
    value.Accept(writer);
    return out;
}

// The names are added in alphabetical order, so this text does not tell whether an Object keeps
// insertion order or sorts. Empty containers stay on one line; filled ones go one tab deeper per
// level.
TEST(Writer, GoldenText) {
    Object object;
    object["a"] = Number(1);
    Array& b = object["b"].ToArray();
    b.PushBack(Boolean(true));
    b.PushBack(Null());
    object["c"] = Object();
    object["d"] = String("tab\there \"q\" back\\slash\x01/");
    Array& e = object["e"].ToArray();
    e.PushBack(Number(-0.5));
    e.PushBack(Array());
    e.PushBack().ToObject()["x"] = String("y");
    object["na\"me\n"] = Boolean(false);

    EXPECT_EQ(Write(object),
              "{\n"
              "\t\"a\" : 1.000000,\n"
              "\t\"b\" : [\n"
              "\t\ttrue,\n"
              "\t\tnull\n"
              "\t],\n"
              "\t\"c\" : {},\n"
              "\t\"d\" : \"tab\\there \\\"q\\\" back\\\\slash\\u0001/\",\n"
              "\t\"e\" : [\n"
              "\t\t-0.500000,\n"
              "\t\t[],\n"
              "\t\t{\n"
              "\t\t\t\"x\" : \"y\"\n"
              "\t\t}\n"
              "\t],\n"
              "\t\"na\\\"me\\n\" : false\n"
              "}");
}

TEST(Writer, AppendsToTheCallersText) {
    // Text already in the string stays, and nothing separates two values written one after the
    // other.
    std::string out = "body=";
    json::Writer writer(out);
    writer.WriteObject(Object());
    writer.WriteArray(Array());
    EXPECT_EQ(out, "body={}[]");
}

TEST(Writer, EscapesQuotesBackslashesAndControlCharactersInValuesAndNames) {
    // Bytes below 0x20, the quote and the backslash change; 0x7f and bytes from 0x80 up pass as
    // they are. The case with a NUL gives its length, since a plain literal would end there.
    struct Case {
        std::string raw;
        std::string written;
    } cases[] = {
        {"\b", "\\b"},
        {"\t", "\\t"},
        {"\n", "\\n"},
        {"\f", "\\f"},
        {"\r", "\\r"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"/", "/"},
        {"\x01", "\\u0001"},
        {"\x0b", "\\u000b"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"\x80\xff", "\x80\xff"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\\u0041", "\\\\u0041"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteValue(String(c.raw)), "\"" + c.written + "\"") << c.written;
        Object named;
        named[c.raw] = Null();
        EXPECT_EQ(Write(named), "{\n\t\"" + c.written + "\" : null\n}") << c.written;
    }
}

TEST(Writer, NumbersAsPrintfFixedWithoutOverflow) {
    struct Case {
        double value;
        const char* text;  // null: only compared with printf
    } cases[] = {
        {0, "0.000000"},
        {-0.0, "-0.000000"},
        {1, "1.000000"},
        {-0.5, "-0.500000"},
        {0.1, "0.100000"},
        {1e-7, "0.000000"},
        {0.0000015, "0.000002"},
        {4294967295.0, "4294967295.000000"},
        {1e24, "999999999999999983222784.000000"},
        {1e30, nullptr},
        {-1e300, nullptr},
        {DBL_MAX, nullptr},
        {-DBL_MAX, nullptr},
        {DBL_MIN, "0.000000"},
        {HUGE_VAL, "null"},  // no number of JSON means these; the reader refuses "inf"
        {-HUGE_VAL, "null"},
        {NAN, "null"},
    };
    for (const Case& c : cases) {
        std::vector<char> expected(512);
        std::snprintf(expected.data(), expected.size(), "%f", c.value);
        std::string written = WriteValue(Number(c.value));
        // printf spells infinities and NaN as words, so those cases rest on the table's text
        // alone.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(written, expected.data()) << c.value;
        }
        if (c.text) {
            EXPECT_EQ(written, c.text);
        }
    }
    // A sign, 309 digits, the point and six decimals make 317 characters, which with the
    // terminator also fit the 512 bytes above.
    EXPECT_EQ(WriteValue(Number(-DBL_MAX)).size(), 317u);
}

}  // namespace
