/*
 * Checks the kind tests and member getters against an object with one member of every kind, then
 * the conversions of single getters against tables of values. The scalar and array getters have
 * different output types, so a small adapter wraps each into one common signature and reports both
 * its answer and whether the output was left alone. Outputs are generally preset to a value the
 * case does not expect, which tells a written result from an untouched one.
 */
#include "json/getters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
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

// One member of each kind.
Object EveryKind() {
    // Each member is named after its kind, and the tests below rely on that to decide which calls
    // should succeed. The array is empty, which the array getters count as a success.
    Object object;
    object["object"] = Object();
    object["array"] = Array();
    object["string"] = String("text");
    object["number"] = Number(5);
    object["bool"] = Boolean(true);
    object["null"] = Null();
    return object;
}

TEST(IsJson, TrueOnlyForTheirOwnKind) {
    const Object object = EveryKind();
    struct Case {
        const char* name;
        bool (*test)(const UnknownElement&);
        const char* kind;
    } cases[] = {
        {"IsJsonObject", json::IsJsonObject, "object"},
        {"IsJsonArray", json::IsJsonArray, "array"},
        {"IsJsonString", json::IsJsonString, "string"},
        {"IsJsonNumber", json::IsJsonNumber, "number"},
        {"IsJsonBool", json::IsJsonBool, "bool"},
    };
    // Every test runs on every member; the "null" member matches no kind in the table, so all five
    // must answer false on it.
    for (const Case& c : cases)
        for (const Object::Member& m : object)
            EXPECT_EQ(c.test(m.element), m.name == c.kind) << c.name << " on " << m.name;
}

// Each getter, called with a preset output; answers the result and whether the output
// still holds the preset.
struct Getter {
    const char* name;
    const char* kind;  // the member of EveryKind it reads
    std::function<std::pair<bool, bool>(const Object&, const char*)> call;
};

// Callers name OutT explicitly, because a braced preset such as {9} gives nothing to deduce it
// from.
template <typename OutT>
std::function<std::pair<bool, bool>(const Object&, const char*)> Preset(
    bool (*getter)(const Object&, std::string_view, OutT&), OutT preset) {
    // Both captures are by value, since the returned function is called after Preset has returned.
    // Each call starts from a fresh copy of the preset.
    return [getter, preset](const Object& object, const char* member) {
        OutT out = preset;
        bool ok = getter(object, member, out);
        return std::make_pair(ok, out == preset);
    };
}

TEST(Getters, AnswerFalseAndLeaveTheOutputForMissingOrOtherKinds) {
    const Getter getters[] = {
        {"GetJsonString", "string", Preset<std::string>(json::GetJsonString, "preset")},
        {"GetJsonFloat", "number", Preset<float>(json::GetJsonFloat, -7.0f)},
        {"GetJsonDouble", "number", Preset<double>(json::GetJsonDouble, -7.0)},
        {"GetJsonUnsigned", "number", Preset<uint32_t>(json::GetJsonUnsigned, 77u)},
        {"GetJsonBool", "bool", Preset<bool>(json::GetJsonBool, false)},
        {"GetJsonFloatArray", "array", Preset<std::vector<float>>(json::GetJsonFloatArray, {9})},
        {"GetJsonBoolArray", "array", Preset<std::vector<bool>>(json::GetJsonBoolArray, {true})},
    };
    const Object object = EveryKind();
    // The second row holds near misses: other capitalisation, a shortened "arra" and the empty
    // name. They must all fail, as names match only exactly.
    const char* names[] = {"object",  "array", "string", "number", "bool", "null",
                           "missing", "",      "Number", "STRING", "Bool", "arra"};
    for (const Getter& g : getters)
        for (const char* name : names) {
            auto [ok, untouched] = g.call(object, name);
            bool own = std::string(name) == g.kind;
            EXPECT_EQ(ok, own) << g.name << " on " << name;
            // The output is checked only after a failure; a successful getter is free to change
            // it, as the array getters do when they empty the preset.
            if (!own) {
                EXPECT_TRUE(untouched) << g.name << " on " << name;
            }
        }
}

TEST(Getters, CopyTheValue) {
    Object object;
    object["s"] = String("value");
    // 0.1 has no exact binary form, so getting the identical double back shows that no detour
    // through single precision took place.
    object["n"] = Number(0.1);
    object["b"] = Boolean(true);

    std::string s;
    EXPECT_TRUE(json::GetJsonString(object, "s", s));
    EXPECT_EQ(s, "value");
    double d = 0;
    EXPECT_TRUE(json::GetJsonDouble(object, "n", d));
    EXPECT_EQ(d, 0.1);
    // Starts as false, so that the true below can only come from the getter.
    bool b = false;
    EXPECT_TRUE(json::GetJsonBool(object, "b", b));
    EXPECT_TRUE(b);
}

// 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even neighbour 16777216.
// Values too large for a float become infinity with their sign kept, and 1e-300 vanishes to 0.
TEST(GetJsonFloat, NarrowsToSinglePrecision) {
    const double kNan = std::numeric_limits<double>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        double value;
        float expected;
    } cases[] = {
        {0.1, 0.1f},    {16777217.0, 16777216.0f}, {-0.0, -0.0f}, {1e308, kInf}, {-1e308, -kInf},
        {1e-300, 0.0f}, {HUGE_VAL, kInf},
    };
    for (const Case& c : cases) {
        Object object;
        object["f"] = Number(c.value);
        float out = 1;
        EXPECT_TRUE(json::GetJsonFloat(object, "f", out));
        EXPECT_EQ(out, c.expected) << c.value;
        // -0.0 and 0.0 compare equal, so a lost sign is visible only through signbit.
        EXPECT_EQ(std::signbit(out), std::signbit(c.expected)) << c.value;
    }
    // NaN is unequal even to itself, so it cannot go through the table's equality check.
    Object object;
    object["f"] = Number(kNan);
    float out = 1;
    EXPECT_TRUE(json::GetJsonFloat(object, "f", out));
    EXPECT_TRUE(std::isnan(out));
}

// The fraction goes first, then the upper 32 bits: -3.9 becomes -3 and wraps to 2^32 - 3 =
// 4294967293, while 4294967297 is 2^32 + 1 and leaves 1. 2^63 - 1024 is the largest double below
// 2^63, and its low half is 2^32 - 1024 = 4294966272.
TEST(GetJsonUnsigned, TruncatesToSixtyFourBitsAndKeepsTheLowHalf) {
    const double kTwoTo63 = 9223372036854775808.0;
    struct Case {
        double value;
        uint32_t expected;
    } cases[] = {
        {3.9, 3},
        {-3.9, 4294967293u},
        {-1, 4294967295u},
        {0.99, 0},
        {-0.0, 0},
        {4294967295.0, 4294967295u},
        {4294967296.0, 0},
        {4294967297.0, 1},
        {1099511627775.0, 4294967295u},  // 2^40 - 1
        {-kTwoTo63, 0},
        {kTwoTo63 - 1024, 4294966272u},
        // Beyond the 64-bit range and NaN: 0, with no undefined conversion.
        {kTwoTo63, 0},
        {-kTwoTo63 - 2048, 0},
        {1e308, 0},
        {-1e308, 0},
        {HUGE_VAL, 0},
        {-HUGE_VAL, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        Object object;
        object["u"] = Number(c.value);
        // No case expects 12345, so a zero result is known to have been written.
        uint32_t out = 12345;
        EXPECT_TRUE(json::GetJsonUnsigned(object, "u", out));
        EXPECT_EQ(out, c.expected) << c.value;
    }
}

// An Array converts to an element too, so calls can be nested to build arrays within arrays.
Array Elements(std::initializer_list<UnknownElement> elements) {
    Array array;
    for (const UnknownElement& e : elements) array.PushBack(e);
    return array;
}

// Only the top level is read: [0.5, [3]] gives 0.5 alone, as the inner array is skipped like any
// other kind.
TEST(GetJsonFloatArray, TakesTheNumbersAndSkipsOtherKinds) {
    struct Case {
        Array array;
        bool ok;
        std::vector<float> out;
    } cases[] = {
        {Elements({Number(1), String("x"), Number(2)}), true, {1, 2}},
        {Elements({String("x")}), false, {}},
        {Elements({Null(), Boolean(true), Array()}), false, {}},
        {Array(), true, {}},
        {Elements({Number(0.5), Elements({Number(3)})}), true, {0.5f}},
    };
    for (const Case& c : cases) {
        Object object;
        object["a"] = c.array;
        // These old values must be gone in every case, even where the getter answers false,
        // because the member is an array each time.
        std::vector<float> out = {42, 43};
        EXPECT_EQ(json::GetJsonFloatArray(object, "a", out), c.ok);
        EXPECT_EQ(out, c.out);
    }
}

// No kind is converted: Number(1) and String("true") do not count as booleans, so an array of just
// those two gives false.
TEST(GetJsonBoolArray, TakesTheBooleansAndSkipsOtherKinds) {
    struct Case {
        Array array;
        bool ok;
        std::vector<bool> out;
    } cases[] = {
        {Elements({Boolean(true), Number(1), Boolean(false)}), true, {true, false}},
        {Elements({Number(1), String("true")}), false, {}},
        {Array(), true, {}},
    };
    for (const Case& c : cases) {
        Object object;
        object["a"] = c.array;
        // Longer than any expected result, so entries left over from before the call would show.
        std::vector<bool> out = {true, true, true};
        EXPECT_EQ(json::GetJsonBoolArray(object, "a", out), c.ok);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
