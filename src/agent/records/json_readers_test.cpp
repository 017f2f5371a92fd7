/*
 * Checks the readers' results together with what they leave in the output. Each case starts from
 * an output that already holds something, so an untouched output can be told from an emptied or
 * overwritten one.
 */
#include "agent/records/json_readers.h"

#include <gtest/gtest.h>

#include "support/json_object_support.h"

namespace Agent {
namespace {

using zvtest::ParseJsonObject;

TEST(JsonReaders, Int64TruncatesAndRefusesWhatDoesNotFit) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes back as 2^53. Numbers
    // out of range still count as read and give 0, while a string or a missing member leaves 77.
    struct Case {
        const char* text;
        bool read;
        int64_t value;
    } cases[] = {
        {R"({"v": 3.9})", true, 3},
        {R"({"v": -3.9})", true, -3},
        {R"({"v": 9007199254740993})", true, 9007199254740992},
        {R"({"v": 1e300})", true, 0},
        {R"({"v": -1e300})", true, 0},
        {R"({"v": "5"})", false, 77},
        {R"({"w": 5})", false, 77},
    };
    for (const Case& c : cases) {
        int64_t value = 77;
        EXPECT_EQ(ReadJsonInt64(ParseJsonObject(c.text), "v", value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(JsonReaders, ListsSkipOtherKindsAndFailOnlyWhenNothingFitted) {
    struct Case {
        const char* text;
        bool read;
        std::vector<std::string> value;
    } cases[] = {
        {R"({"v": ["a", 1, "b"]})", true, {"a", "b"}},
        {R"({"v": []})", true, {}},
        {R"({"v": [1, 2]})", false, {}},
        {R"({"v": "a"})", false, {"old"}},
        {R"({})", false, {"old"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> value{"old"};
        EXPECT_EQ(ReadJsonStringList(ParseJsonObject(c.text), "v", value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // 1.5 is truncated to 1 and the string between the numbers is skipped.
    std::vector<int64_t> numbers;
    EXPECT_TRUE(ReadJsonInt64List(ParseJsonObject(R"({"v": [1.5, "x", -2]})"), "v", numbers));
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, -2}));
    std::vector<double> reals;
    EXPECT_TRUE(ReadJsonDoubleList(ParseJsonObject(R"({"v": [0.25, true]})"), "v", reals));
    EXPECT_EQ(reals, (std::vector<double>{0.25}));
}

TEST(JsonReaders, StringMapStopsAtTheFirstOtherKind) {
    StringMap map{{"old", "x"}};
    EXPECT_TRUE(ReadJsonStringMap(ParseJsonObject(R"({"d": {"a": "1", "b": "2"}})"), "d", map));
    EXPECT_EQ(map, (StringMap{{"a", "1"}, {"b", "2"}}));
    // "b" from the previous read is gone because the map is cleared first, and "c" is never
    // reached because the number under "n" ends the read.
    EXPECT_FALSE(ReadJsonStringMap(ParseJsonObject(R"({"d": {"a": "1", "n": 2, "c": "3"}})"), "d", map));
    EXPECT_EQ(map, (StringMap{{"a", "1"}}));
    // An array is not an object, so the read fails before the clear and the map stays as it was.
    EXPECT_FALSE(ReadJsonStringMap(ParseJsonObject(R"({"d": ["a"]})"), "d", map));
    EXPECT_EQ(map, (StringMap{{"a", "1"}}));
}

}  // namespace
}  // namespace Agent
