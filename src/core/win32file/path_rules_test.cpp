/*
 * Runs the path functions over tables of short paths, then checks their limits with overlong ones,
 * where a failed call must also leave the buffer empty.
 */
#include "core/win32file/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace Zelvarn::File {
namespace {

// The two share paths without a final separator show the extra one: "//server" has 8 characters
// and gives 9, "//server/share" has 14 and gives 15.
TEST(RootLength, ReadsDrivesSharesAndTheLinuxRoot) {
    struct Case {
        const char* path;
        uint32_t length;
    } cases[] = {
        {"C:/x", 3},
        {"C:\\x", 3},
        {"C:x", 2},
        {"//server/share/x", 15},
        {"\\\\server\\share\\x", 15},
        {"//server/share", 15},
        {"//server", 9},
        {"/x", 1},
        {"name", 0},
        {"", 0},
        {nullptr, 0},
    };
    // A null path is printed as "null", since streaming a null char pointer is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(RootLength(c.path), c.length) << (c.path ? c.path : "null");
}

// The drive root "C:/" is expected to fail, because a drive path needs something after the
// separator.
TEST(IsAbsolutePathText, NeedsARoot) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"//x", true},  {"\\\\x", true}, {"C:/x", true}, {"C:\\x", true}, {"/tmp", true},
        {"C:/", false}, {"C:x", false},  {"x/y", false}, {"", false},     {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAbsolutePathText(c.path), c.absolute) << (c.path ? c.path : "null");
}

// From "/home/u", "../../../x" removes two parts and ignores the third "..", giving "/x".
TEST(LexicalFullPath, ResolvesByTheTextAlone) {
    struct Case {
        const char* cwd;
        const char* path;
        const char* full;
    } cases[] = {
        {"/home/u", "a/b", "/home/u/a/b"},
        {"/home/u", "a\\b\\", "/home/u/a/b/"},
        {"/home/u", "./a/../b", "/home/u/b"},
        {"/home/u", "../../../x", "/x"},
        {"/home/u", "/abs//path/", "/abs/path/"},
        {"/home/u", ".", "/home/u"},
        {"/", "..", "/"},
    };
    for (const Case& c : cases) {
        char out[260];
        // ASSERT, because the comparison below means nothing if the call failed.
        ASSERT_TRUE(LexicalFullPath(c.cwd, c.path, out, sizeof out)) << c.path;
        EXPECT_STREQ(out, c.full) << c.path;
    }
}

TEST(LexicalFullPath, FailsRatherThanCutting) {
    std::string longName(300, 'a');
    // The old text shows whether a failure clears the buffer. The result would need 302 bytes: a
    // separator, 300 letters and the terminator.
    char out[260] = "stale";
    EXPECT_FALSE(LexicalFullPath("/", longName.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST(ToNativePath, TurnsSeparatorsAndRefusesPathsOverTheLimit) {
    char out[kNativePathBuffer];
    ASSERT_TRUE(ToNativePath("a\\b/c", out, kMaxNativePath));
    EXPECT_STREQ(out, "a/b/c");
    std::string atLimit(kMaxNativePath, 'x');
    EXPECT_TRUE(ToNativePath(atLimit.c_str(), out, kMaxNativePath));
    // At 1,024 characters this path is one over the opening limit and exactly at the longer one,
    // so the same text fails first and passes later.
    std::string over(kMaxNativePath + 1, 'x');
    EXPECT_FALSE(ToNativePath(over.c_str(), out, kMaxNativePath));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(ToNativePath(over.c_str(), out, kMaxNativePathLong));
    EXPECT_FALSE(ToNativePath(nullptr, out, kMaxNativePath));
}

}  // namespace
}  // namespace Zelvarn::File
