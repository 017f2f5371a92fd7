/*
 * Tests Reader on exact faults, on a document holding each kind of value, on nesting depth, on
 * locale and on a seed corpus. ReadFault turns a thrown fault into three strings, so a table row
 * can state kind, message and place as plain text. The main valid document is compared with an
 * Object built by hand. Two tests skip themselves when what they need is absent: a decimal-comma
 * locale, or the ZV_SOURCE_DIR variable.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using json::Array;
using json::Boolean;
using json::Null;
using json::Number;
using json::Object;
using json::Reader;
using json::String;
using json::UnknownElement;

using Location = Reader::Location;

// Formats as line:column@offset, so 1:6@8 is the second line, seventh column and ninth byte, all
// counted from zero.
std::string Text(const Location& l) {
    return std::to_string(l.line) + ":" + std::to_string(l.column) + "@" + std::to_string(l.offset);
}

// The message and locations of the fault that Read raises, "begin end" for a parse fault and
// "location" for a scan fault.
struct Fault {
    // Is scan, parse, or none when the text was read without a fault.
    std::string kind;
    std::string message;
    std::string where;
};

// Catches just the two fault classes, so an exception of another type escapes and fails the test
// instead of passing for an expected fault. The object is thrown away, since it may be half
// filled.
Fault ReadFault(const std::string& text) {
    Object object;
    try {
        Reader::Read(text, object);
    } catch (const Reader::ScanException& e) {
        return {"scan", e.what(), Text(e.location)};
    } catch (const Reader::ParseException& e) {
        return {"parse", e.what(), Text(e.begin) + " " + Text(e.end)};
    }
    return {"none", "", ""};
}

TEST(Reader, FaultsWithTheirMessagesAndLocations) {
    // With the top-level object these make 513 levels. The last bracket sits at offset 5 + 511 =
    // 516, and it is the one reported; no closing brackets are needed because the fault comes
    // first.
    const std::string kNested(512, '[');
    struct Case {
        std::string text;
        Fault fault;
    } cases[] = {
        // Scanning.
        {"{} x", {"scan", "Unexpected character in stream: x", "0:3@3"}},
        {"{\n  \"a\" x}", {"scan", "Unexpected character in stream: x", "1:6@8"}},
        {"{\"a\":+1}", {"scan", "Unexpected character in stream: +", "0:5@5"}},
        {"{\"a\":.5}", {"scan", "Unexpected character in stream: .", "0:5@5"}},
        {"{\"a\":'x'}", {"scan", "Unexpected character in stream: '", "0:5@5"}},
        {"\xEF\xBB\xBF{}", {"scan", "Unexpected character in stream: \xEF", "0:0@0"}},
        {"{\xA0}", {"scan", "Unexpected character in stream: \xA0", "0:1@1"}},
        // what() ends at the NUL that follows the message.
        {std::string("{\0}", 3), {"scan", "Unexpected character in stream: ", "0:1@1"}},
        {"{\"a\":tru}", {"scan", "Expected string: true", "0:9@9"}},
        {"{\"a\":nul", {"scan", "Expected string: null", "0:8@8"}},
        {"{\"a\":fals", {"scan", "Expected string: false", "0:9@9"}},
        {"{\"a\":\"abc", {"scan", "Expected string: \"", "0:9@9"}},
        {"{\"a\":\"ab\\", {"scan", "Expected string: \"", "0:9@9"}},
        // Only ASCII code points: wider ones would need a character set.
        {"{\"a\":\"\\u0080\"}",
         {"scan", "Unrecognized escape sequence found in string: \\u", "0:8@8"}},
        {"{\"a\":\"\\u00e9\"}",
         {"scan", "Unrecognized escape sequence found in string: \\u", "0:8@8"}},
        {"{\"a\":\"\\u00g1\"}",
         {"scan", "Unrecognized escape sequence found in string: \\u", "0:8@8"}},
        {"{\"a\":\"\\u001", {"scan", "Unrecognized escape sequence found in string: \\u", "0:8@8"}},
        {"{\"a\":\"\\x\"}", {"scan", "Unrecognized escape sequence found in string: \\x", "0:8@8"}},
        {"{\"a\":\"\\'\"}", {"scan", "Unrecognized escape sequence found in string: \\'", "0:8@8"}},
        // Parsing.
        {"", {"parse", "Unexpected End of token stream", "0:0@0 0:0@0"}},
        {"  \n ", {"parse", "Unexpected End of token stream", "0:0@0 0:0@0"}},
        {"[1]", {"parse", "Unexpected token: [", "0:0@0 0:1@1"}},
        {"\"a\"", {"parse", "Unexpected token: a", "0:0@0 0:3@3"}},
        {"{}{}", {"parse", "Expected End of token stream; found {", "0:2@2 0:3@3"}},
        {"{} 5", {"parse", "Expected End of token stream; found 5", "0:3@3 0:4@4"}},
        {"{\"a\":1,}", {"parse", "Unexpected token: }", "0:7@7 0:8@8"}},
        {"{\"a\":[1,]}", {"parse", "Unexpected token: ]", "0:8@8 0:9@9"}},
        {"{\"a\":}", {"parse", "Unexpected token: }", "0:5@5 0:6@6"}},
        {"{\"a\"::1}", {"parse", "Unexpected token: :", "0:5@5 0:6@6"}},
        {"{1:2}", {"parse", "Unexpected token: 1", "0:1@1 0:2@2"}},
        {"{\"a\" 1}", {"parse", "Unexpected token: 1", "0:5@5 0:6@6"}},
        {"{\"a\":1 \"b\":2}", {"parse", "Unexpected token: b", "0:7@7 0:10@10"}},
        {"{\"a\":[1 2]}", {"parse", "Unexpected token: 2", "0:8@8 0:9@9"}},
        {"{\"a\":1]", {"parse", "Unexpected token: ]", "0:6@6 0:7@7"}},
        {"{\"a\":", {"parse", "Unexpected end of token stream", "0:0@0 0:0@0"}},
        {"{\"a\":[1,", {"parse", "Unexpected end of token stream", "0:0@0 0:0@0"}},
        {"{\"a\":[", {"parse", "Unexpected End of token stream", "0:0@0 0:0@0"}},
        {"{\"a\":1,", {"parse", "Unexpected End of token stream", "0:0@0 0:0@0"}},
        {"{\"a\"", {"parse", "Unexpected End of token stream", "0:0@0 0:0@0"}},
        {"{\"a\":1", {"parse", "Unexpected End of token stream", "0:0@0 0:0@0"}},
        {"{", {"parse", "Unexpected End of token stream", "0:0@0 0:0@0"}},
        {"{\"a\":1,\"a\":2}", {"parse", "Duplicate object member token: a", "0:7@7 0:10@10"}},
        {"{\"a\":{\"b\":1,\"b\":[}}", {"parse", "Unexpected token: }", "0:17@17 0:18@18"}},
        {"{\"a\":1-2}", {"parse", "Unexpected character in NUMBER token: 1-2", "0:5@5 0:8@8"}},
        {"{\"a\":-}", {"parse", "Unexpected character in NUMBER token: -", "0:5@5 0:6@6"}},
        {"{\"a\":1e}", {"parse", "Unexpected character in NUMBER token: 1e", "0:5@5 0:7@7"}},
        {"{\"a\":1.2.3}",
         {"parse", "Unexpected character in NUMBER token: 1.2.3", "0:5@5 0:10@10"}},
        {"{\"a\":-+1}", {"parse", "Unexpected character in NUMBER token: -+1", "0:5@5 0:8@8"}},
        {"{\"a\":\n\t1--}", {"parse", "Unexpected character in NUMBER token: 1--", "1:1@7 1:4@10"}},
        {"{\"a\":" + kNested,
         {"parse", "Nesting deeper than 512 levels at token: [", "0:516@516 0:517@517"}},
    };
    // The input is printed on a mismatch, since the rows have no names.
    for (const Case& c : cases) {
        Fault got = ReadFault(c.text);
        EXPECT_EQ(got.kind, c.fault.kind) << c.text;
        EXPECT_EQ(got.message, c.fault.message) << c.text;
        EXPECT_EQ(got.where, c.fault.where) << c.text;
    }
}

TEST(Reader, ReadsEveryKindInOrder) {
    // Mixes blanks of every sort with raw bytes, each escape and number forms that strict JSON
    // forbids, such as 1. and 007.
    const std::string text =
        "\t{ \"s\" : \"q\\\" s\\/ b\\\\ \\b\\f\\n\\r\\t raw\x01\x7f\xC3\xA9\n"
        "\\u0000\\u001F\\u0041\\u007f\",\r\n"
        "\v\f\"n\":[0, -0.5, 1., 1e3, 2E-2, 1.5e+2, 007, 1e999],"
        "\"t\":true,\"f\":false,\"z\":null,"
        "\"o\":{\"inner\":[[], {}]},\"e\":{},\"\":\"\"}  \n";
    Object object;
    Reader::Read(text, object);

    Object expected;
    // The literal is split before A because a hex escape takes every hex digit after it, and \x1fA
    // would be one escape.
    const char kString[] = "q\" s/ b\\ \b\f\n\r\t raw\x01\x7f\xC3\xA9\n\0\x1f" "A\x7f";
    // The text holds a NUL, so its length comes from the array, less the terminator; a plain char
    // pointer would cut it short.
    expected["s"] = String(std::string(kString, sizeof kString - 1));
    Array& numbers = expected["n"].ToArray();
    // The same order as in the text; 2E-2 is 0.02 and 1e999 arrives as HUGE_VAL.
    for (double d : {0.0, -0.5, 1.0, 1000.0, 0.02, 150.0, 7.0, HUGE_VAL})
        numbers.PushBack(Number(d));
    expected["t"] = Boolean(true);
    expected["f"] = Boolean(false);
    expected["z"] = Null();
    Array& inner = expected["o"].ToObject()["inner"].ToArray();
    inner.PushBack(Array());
    inner.PushBack(Object());
    expected["e"] = Object();
    expected[""] = String("");
    EXPECT_EQ(UnknownElement(object), UnknownElement(expected));
}

TEST(Reader, NestingUpToTheLimitIsRead) {
    // The top-level object is the first level.
    const int arrays = Reader::kMaxDepth - 1;
    // 511 arrays inside the object reach level 512 exactly.
    std::string text = "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    Object object;
    ASSERT_NO_THROW(Reader::Read(text, object));
    const UnknownElement* e = &object.Find("a")->element;
    // Starts on the outermost array and steps down 510 times, which lands on the innermost, the
    // empty one.
    for (int i = 1; i < arrays; ++i) e = &e->AsArray()[0];
    EXPECT_TRUE(e->AsArray().Empty());
}

TEST(Reader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // Objects and arrays recurse through different functions, so each has to hit the limit by
    // itself.
    for (const char* open : {"[", "{\"k\":"}) {
        std::string text = "{\"a\":";
        // Far more levels than the limit, and none is closed: the depth fault has to come before
        // the end of the tokens is reached.
        for (int i = 0; i < 100000; ++i) text += open;
        Fault got = ReadFault(text);
        EXPECT_EQ(got.kind, "parse");
        // rfind with position 0 tests for a prefix; the token that follows in the message differs
        // between the two runs.
        EXPECT_EQ(got.message.rfind("Nesting deeper than 512 levels at token: ", 0), 0u)
            << got.message;
    }
}

TEST(Reader, NumbersDoNotDependOnTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = previous ? previous : "C";
    // Locale names vary by system, so the first one that is installed is taken.
    const char* comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    bool switched = false;
    for (const char* name : comma_locales)
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    if (!switched) GTEST_SKIP() << "no decimal-comma locale installed";

    Object object;
    Reader::Read("{\"n\":1.5}", object);
    // The read is over, so the process-wide setting goes back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(object.Find("n")->element, UnknownElement(Number(1.5)));
}

// The fuzz corpus must keep a seed for every fault the reader can raise, and valid documents.
TEST(Reader, FuzzCorpusRaisesEveryMessage) {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "ZV_SOURCE_DIR not set";
    // Beginnings of the reader's messages. The two end-of-stream entries differ only in the case
    // of one letter: MatchExpectedToken writes End and ParseElement writes end.
    const std::string messages[] = {
        "Unexpected character in stream: ",
        "Expected string: ",
        "Unrecognized escape sequence found in string: \\",
        "Expected End of token stream; found ",
        "Unexpected End of token stream",
        "Unexpected end of token stream",
        "Unexpected token: ",
        "Duplicate object member token: ",
        "Unexpected character in NUMBER token: ",
        "Nesting deeper than 512 levels at token: ",
    };
    std::set<std::string> seen;
    int valid = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(source) + "/contrib/json/fuzz_corpus")) {
        // Binary mode keeps line ends and control bytes as they are in the seed.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses stop this from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Object object;
        try {
            Reader::Read(text, object);
            // Reached just when Read did not throw.
            ++valid;
        } catch (const json::Exception& e) {
            // A message counts by its beginning, since the rest can hold text from the seed.
            for (const std::string& m : messages)
                if (std::string(e.what()).rfind(m, 0) == 0) seen.insert(m);
        }
    }
    EXPECT_GE(valid, 2);
    // Names each message that has no seed, instead of stopping at the first.
    for (const std::string& m : messages) EXPECT_TRUE(seen.count(m)) << "no seed for " << m;
}

}  // namespace
