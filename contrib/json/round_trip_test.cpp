/*
 * Checks that what Writer prints, Reader reads back as an equal Object. One test uses a fixed
 * sample with every kind of element; the others send awkward strings through ExpectReadsBack,
 * which also scans the text for raw control bytes. Reader alone would not notice those, as it
 * accepts them inside strings.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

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
    json::Writer(out).WriteObject(object);
    return out;
}

// Numbers are exact at six decimals, since the writer prints "%f".
Object Sample() {
    Object object;
    object["version"] = String("1.11.6.2421");
    object["count"] = Number(3);
    object["progress"] = Number(0.25);
    object["negative"] = Number(-123456.125);
    // 2 to the power 52, whole and exactly held by a double.
    object["large"] = Number(4503599627370496.0);
    object["exact"] = Number(0.5);
    object["flags"] = Array();
    object["flags"].ToArray().PushBack(Boolean(true));
    object["flags"].ToArray().PushBack(Boolean(false));
    object["flags"].ToArray().PushBack(Null());
    // Holds a NUL near the end, so the next line takes the length from the array.
    const char kText[] = "all \b\t\n\f\r\"\\/ raw \x01\x1f\x7f\xC3\xA9\xff \0 end";
    object["text"] = String(std::string(kText, sizeof kText - 1));
    object["name \"quoted\"\n\\"] = String("names are escaped too");
    object["empty object"] = Object();
    object["empty array"] = Array();
    Array& games = object["games"].ToArray();
    for (int i = 0; i < 3; ++i) {
        Object& game = games.PushBack().ToObject();
        game["uid"] = String("game" + std::to_string(i));
        game["size"] = Number(1024.0 * i);
        game["nested"].ToArray().PushBack().ToArray().PushBack(Number(i));
    }
    object[""] = String("");
    return object;
}

TEST(RoundTrip, WrittenDocumentReadsBackEqual) {
    const Object original = Sample();
    const std::string text = Write(original);

    Object read;
    json::Reader::Read(text, read);
    EXPECT_EQ(UnknownElement(read), UnknownElement(original));
    // Equal text on a second write also checks that member order and layout survive.
    EXPECT_EQ(Write(read), text);
}

// Strict JSON readers refuse a raw byte below 0x20 inside a string.
bool HasRawControlInString(const std::string& text) {
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // As a signed char, a byte of 0x80 or above would be negative and pass for a control byte.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (in_string && c < 0x20) return true;
        if (in_string && c == '\\') {
            // Steps over the escaped character, so an escaped quote does not end the string.
            ++i;
        } else if (c == '"') {
            in_string = !in_string;
        }
    }
    return false;
}

void ExpectReadsBack(const std::string& value, const std::string& label) {
    Object original;
    // Used as name and as value, so both places where strings are written are covered.
    original[value] = String(value);
    const std::string text = Write(original);
    EXPECT_FALSE(HasRawControlInString(text)) << label;
    Object read;
    try {
        json::Reader::Read(text, read);
    } catch (const json::Exception& e) {
        ADD_FAILURE() << label << ": " << e.what();
        return;
    }
    EXPECT_EQ(UnknownElement(read), UnknownElement(original)) << label;
}

TEST(RoundTrip, EveryControlByteReadsBack) {
    std::vector<int> bytes;
    for (int b = 0; b < 0x20; ++b) bytes.push_back(b);
    bytes.push_back(0x7f);
    for (int b : bytes) {
        const char c = static_cast<char>(b);
        const std::string label = "byte " + std::to_string(b);
        ExpectReadsBack(std::string(1, c), label);
        // The backslash, u and digits are plain text here and must come back as six characters,
        // not as the letter A.
        ExpectReadsBack(std::string("a") + c + "\\u0041" + c + c, label + " among text");
    }
}

TEST(RoundTrip, RandomStringsReadBack) {
    // A fixed seed repeats the same strings on every run, so the round number in a failure label
    // is enough to find the value again.
    std::mt19937 random(20261227);
    // Mostly the bytes that need care, so each string mixes several of them.
    const char kSpecialBytes[] = "\0\b\t\n\f\r\x01\x1f\x7f\"\\/u\x80\xff";
    const std::string kSpecial(kSpecialBytes, sizeof kSpecialBytes - 1);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 23.
        std::string value(random() % 24, '\0');
        for (char& c : value) {
            c = random() % 2 ? kSpecial[random() % kSpecial.size()]
                             : static_cast<char>(random() % 256);
        }
        ExpectReadsBack(value, "round " + std::to_string(round));
    }
}

}  // namespace
