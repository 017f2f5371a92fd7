#include "core/string/search.h"

#include <gtest/gtest.h>

#include <string>

namespace Zelvarn::String {
namespace {

// The offset of a found position, -1 for null.
long Offset(const char* text, const char* found) {
    return found ? found - text : -1;
}

TEST(StringFind, CharactersAndSets) {
    const char* text = "a/b\\c.d";
    EXPECT_EQ(Offset(text, FindChar(text, '.')), 5);
    const char* dots = "a.b.c";
    EXPECT_EQ(Offset(dots, FindLastChar(dots, '.')), 3);
    EXPECT_EQ(FindChar(nullptr, 'a'), nullptr);
    EXPECT_EQ(FindLastChar(nullptr, 'a'), nullptr);

    EXPECT_EQ(Offset(text, FindAnyOf(text, 7, ".\\")), 3);
    EXPECT_EQ(Offset(text, FindAnyOf(text, 3, ".\\")), -1);    // outside the length
    EXPECT_EQ(Offset(text, FindAnyOf(text, 100, "xyz")), -1);  // stops at the end
    EXPECT_EQ(FindAnyOf(text, 7, nullptr), nullptr);

    EXPECT_EQ(Offset(text, FindLastSeparator(text, 100)), 3);
    EXPECT_EQ(Offset(text, FindLastSeparator(text, 3)), 1);
    EXPECT_EQ(Offset(text, FindLastSeparator(text, 1)), -1);
    EXPECT_EQ(FindLastSeparator(nullptr, 5), nullptr);
}

TEST(StringFind, SubstringsWithinTheLength) {
    const char* text = "Setup.EXE and setup.exe";
    struct Case {
        const char* pattern;
        size_t length;
        long exact, noCase;
    } cases[] = {
        {"setup", 100, 14, 0},
        {"setup.exe", 23, 14, 0},
        {"setup.exe", 22, -1, 0},  // the match would end past the length
        {"exe", 9, -1, 6},
        {"", 0, 0, 0},  // the empty pattern gives the text
        {"Setup.EXE and setup.exe!", 100, -1, -1},
        {"longer than the range", 3, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Offset(text, Find(text, c.pattern, c.length)), c.exact)
            << c.pattern << " " << c.length;
        EXPECT_EQ(Offset(text, FindSubstringNoCase(text, c.pattern, c.length)), c.noCase)
            << c.pattern << " " << c.length;
    }
    EXPECT_EQ(FindSubstring(nullptr, "a", 5), nullptr);
    EXPECT_EQ(FindSubstring(text, nullptr, 5), nullptr);
    EXPECT_EQ(FindSubstringNoCase(nullptr, "a", 5), nullptr);
}

TEST(StringFind, NeverReadsPastTheTerminator) {
    // A heap copy of exactly the text's size: the sanitizer build catches a read past it.
    const std::string heap("abcab");
    EXPECT_EQ(Offset(heap.c_str(), Find(heap.c_str(), "cab", 1000)), 2);
    EXPECT_EQ(Offset(heap.c_str(), Find(heap.c_str(), "cabx", 1000)), -1);
}

}  // namespace
}  // namespace Zelvarn::String
