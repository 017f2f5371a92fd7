#include <gtest/gtest.h>

#include <string>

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
    object["large"] = Number(4503599627370496.0);
    object["exact"] = Number(0.5);
    object["flags"] = Array();
    object["flags"].ToArray().PushBack(Boolean(true));
    object["flags"].ToArray().PushBack(Boolean(false));
    object["flags"].ToArray().PushBack(Null());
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
    EXPECT_EQ(Write(read), text);
}

}  // namespace
