/*
 * Covers the comparisons with tables in which one row feeds several functions, so the differences
 * between the forms can be read across a row. Where a row may hold a null, the failure message
 * prints a word in its place; the functions themselves still receive the null.
 */
#include "core/string/compare.h"

#include <gtest/gtest.h>

namespace Zelvarn::String {
namespace {

// A null makes each form false even with count 0, where two real texts would match.
TEST(StringEqual, FalseForNullAndByCase) {
    struct Case {
        const char* a;
        const char* b;
        size_t count;
        bool equal, equalN, equalNoCase, equalNoCaseN;
    } cases[] = {
        {"abc", "abc", 3, true, true, true, true},
        {"abc", "ABC", 3, false, false, true, true},
        {"abcd", "abXY", 2, false, true, false, true},
        {"abcd", "ABxy", 2, false, false, false, true},
        {nullptr, "abc", 0, false, false, false, false},
        {"abc", nullptr, 0, false, false, false, false},
        {nullptr, nullptr, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        const char* a = c.a ? c.a : "(null)";
        const char* b = c.b ? c.b : "(null)";
        EXPECT_EQ(Equal(c.a, c.b), c.equal) << a << " " << b;
        EXPECT_EQ(EqualN(c.a, c.b, c.count), c.equalN) << a << " " << b;
        EXPECT_EQ(EqualNoCase(c.a, c.b), c.equalNoCase) << a << " " << b;
        EXPECT_EQ(EqualNoCaseN(c.a, c.b, c.count), c.equalNoCaseN) << a << " " << b;
    }
}

// The sv suffix keeps the length of a literal with a NUL inside; built from a plain pointer,
// "a\0b" would end after the "a".
TEST(StringEqualNoCase, FoldsOnlyAsciiLettersOverTheWholeView) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"Launcher", "lAUNCHER", true},
        {"abc", "abcd", false},
        {"abc", "abd", false},
        // Only A-Z fold: '@' and '`', '[' and '{' sit 32 apart, as do bytes above 0x7F.
        {"@[", "`{", false},
        {"\xC9", "\xE9", false},
        // The views' own lengths count, not a NUL inside them.
        {"a\0b"sv, "A\0c"sv, false},
        {"a\0B"sv, "A\0b"sv, true},
        {std::string_view("setup.exe", 5), "SETUP", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal) << c.a << " " << c.b;
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(EqualNoCase(c.b, c.a), c.equal) << c.b << " " << c.a;
    }
}

// "B" and "a" change order between the two functions: 0x42 is below 0x61, but the folded 'b' is
// above 'a'. "A" and "a" differ only in case, so the first function gives -1 and the second 0.
TEST(StringCompare, OrdersNullsFirstAndGivesOnlySigns) {
    const char* same = "x";
    struct Case {
        const char* a;
        const char* b;
        int compare, compareNoCase;
    } cases[] = {
        {nullptr, "a", -1, -1}, {"a", nullptr, 1, 1}, {nullptr, nullptr, 0, 0},
        {same, same, 0, 0},     {"A", "a", -1, 0},    {"a", "z", -1, -1},
        {"z", "a", 1, 1},       {"ab", "a", 1, 1},    {"\x80", "a", 1, 1},  // unsigned bytes
        {"B", "a", -1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Compare(c.a, c.b), c.compare)
            << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.compareNoCase)
            << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    }
}

}  // namespace
}  // namespace Zelvarn::String
