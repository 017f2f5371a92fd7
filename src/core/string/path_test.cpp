/*
 * Runs the path functions over tables of inputs and expected texts, with separate tests for
 * in-place use, exact capacities and refused results. Several output buffers are prefilled with
 * junk or '#', so a result that was never written, or a byte changed beyond the allowed size,
 * makes an expectation fail. The sizes in the tables include the terminator.
 */
#include "core/string/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Zelvarn::String {
namespace {

TEST(PathFind, FileNameAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        const char* extension0;
        const char* extension1;
    } cases[] = {
        {"dir.x/name", "name", "", ""},  // the dot of a folder is not an extension
        {"a/b.tar.gz", "b.tar.gz", ".gz", "gz"},
        {"C:\\x\\setup.exe", "setup.exe", ".exe", "exe"},
        {"mixed\\a/b.c", "b.c", ".c", "c"},
        {"name.", "name.", ".", ""},
        {"folder/", "", "", ""},
        {"plain", "plain", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FindFileName(c.path), c.name) << c.path;
        EXPECT_STREQ(FindExtension(c.path, 0), c.extension0) << c.path;
        EXPECT_STREQ(FindExtension(c.path, 1), c.extension1) << c.path;
    }
    // No dot: the end of the text itself, so callers can append there.
    const char* path = "dir.x/name";
    // Addresses are compared because any empty string would satisfy a text comparison.
    EXPECT_EQ(FindExtension(path, 0), path + std::strlen(path));
    EXPECT_STREQ(FindFileName(nullptr), "");
    EXPECT_STREQ(FindExtension(nullptr, 0), "");
}

// Size 3 holds "a/" and 6 holds "b.txt" with their terminators, so lowering either by one fails
// that part alone while the other is still written.
TEST(PathSplit, FolderKeepsItsSeparator) {
    struct Case {
        const char* path;
        size_t folderSize, fileSize;
        bool fits;
        const char* folder;
        const char* file;
    } cases[] = {
        {"C:\\a\\b.txt", 16, 16, true, "C:\\a\\", "b.txt"},
        {"a/b/", 16, 16, true, "a/b/", ""},
        {"name", 16, 16, true, "", "name"},
        {"a/b.txt", 3, 6, true, "a/", "b.txt"},  // exact capacities
        {"a/b.txt", 2, 6, false, "", "b.txt"},   // the folder does not fit
        {"a/b.txt", 3, 5, false, "a/", ""},      // the file does not fit
        {nullptr, 16, 16, true, "", ""},
    };
    for (const Case& c : cases) {
        char folder[16] = "junk";
        char file[16] = "junk";
        EXPECT_EQ(SplitPath({c.folderSize, file, c.fileSize}, c.path, folder), c.fits)
            << (c.path ? c.path : "null");
        EXPECT_STREQ(folder, c.folder) << (c.path ? c.path : "null");
        EXPECT_STREQ(file, c.file) << (c.path ? c.path : "null");
    }
}

TEST(PathSplit, InPlaceFolder) {
    char path[] = "x/y/z.dat";
    char file[16];
    // path is both source and folder here, so the name has to reach file before the terminator
    // replaces its 'z'.
    EXPECT_TRUE(SplitPath({sizeof path, file, sizeof file}, path, path));
    EXPECT_STREQ(path, "x/y/");
    EXPECT_STREQ(file, "z.dat");
}

// With separator 0 the style comes from the text's first separator, which is why "a/b\" ends as
// "a/b/": the '/' at index 1 outranks the trailing '\'.
TEST(PathSeparators, AddTrailingSeparator) {
    struct Case {
        const char* text;
        size_t size;
        char separator;
        bool result;
        const char* expected;
    } cases[] = {
        {"a/b", 16, 0, true, "a/b/"},     {"a\\b", 16, 0, true, "a\\b\\"},
        {"ab", 16, 0, true, "ab\\"},       // no separator yet: backslash
        {"a/b/", 16, 0, true, "a/b/"},     // already there
        {"a/b\\", 16, 0, true, "a/b/"},    // the other kind is replaced
        {"a\\b", 16, '/', true, "a\\b/"},  // an explicit separator wins
        {"", 16, 0, true, "\\"},          {"abc", 5, 0, true, "abc\\"},  // exact capacity
        {"abcd", 5, 0, false, "abcd"},                                   // no room: unchanged
        {"abc/", 5, '\\', true, "abc\\"},                                // replacing needs no room
        {"a", 1, 0, false, "a"},                                         // sizes below 2 do nothing
    };
    for (const Case& c : cases) {
        char buffer[24] = {};
        std::memset(buffer, '#', sizeof buffer);
        std::strcpy(buffer, c.text);
        EXPECT_EQ(AddTrailingSeparator(buffer, c.size, c.separator), c.result)
            << c.text << " " << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.text << " " << c.size;
        // An append may touch only the old terminator and the byte after it. For "a/b" these are
        // indexes 3 and 4, so index 5 must still hold '#'.
        EXPECT_EQ(buffer[std::strlen(c.text) + 2], '#') << c.text;
    }
    EXPECT_FALSE(AddTrailingSeparator(nullptr, 8, 0));
}

TEST(PathSeparators, StripNormalizeAndConvert) {
    char text[] = "a/b//";
    StripTrailingSeparator(text);
    EXPECT_STREQ(text, "a/b/");  // one only
    StripTrailingSeparator(nullptr);

    struct Case {
        const char* source;
        const char* normalized;
        const char* forward;
        const char* back;
    } cases[] = {
        {"C:\\a/b\\c", "C:\\a\\b\\c", "C:/a/b/c", "C:\\a\\b\\c"},
        {"a/b\\c", "a/b/c", "a/b/c", "a\\b\\c"},
        {"plain", "plain", "plain", "plain"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char out[32];
        EXPECT_TRUE(NormalizeSeparators(out, c.source, sizeof out));
        EXPECT_STREQ(out, c.normalized);
        EXPECT_TRUE(ToForwardSlashes(out, c.source, sizeof out));
        EXPECT_STREQ(out, c.forward);
        EXPECT_TRUE(ToBackslashes(out, c.source, sizeof out));
        EXPECT_STREQ(out, c.back);
    }
    // In place, and a result that does not fit is refused, not cut.
    char inPlace[] = "x\\y/z";
    // sizeof counts the terminator, so the 5 characters exactly fill the 6 bytes and the copy onto
    // itself still succeeds.
    EXPECT_TRUE(NormalizeSeparators(inPlace, inPlace, sizeof inPlace));
    EXPECT_STREQ(inPlace, "x\\y\\z");
    char small[4] = "zz";
    // Four characters need 5 bytes; the earlier "zz" shows that a refusal clears the buffer.
    EXPECT_FALSE(ToForwardSlashes(small, "a\\bc", sizeof small));
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(ToForwardSlashes(small, "a\\b", sizeof small));
    EXPECT_STREQ(small, "a/b");
}

// "folder" has no separator, so the one added is '\' and then sets the style. In "a\b/" the
// trailing '/' is swapped for '\' before "c" is appended. A null tail gives the same result as an
// empty one: the base with its separator.
TEST(JoinPath, KeepsTheBaseStyle) {
    struct Case {
        const char* base;
        const char* tail;
        const char* expected;
    } cases[] = {
        {"C:\\a", "/b/c", "C:\\a\\b\\c"},
        {"a/b/", "\\c", "a/b/c"},
        {"a/b", "c\\d", "a/b/c/d"},
        {"a\\b/", "c", "a\\b\\c"},  // the first separator decides
        {"folder", "Agent.exe", "folder\\Agent.exe"},
        {"/opt/agent", "/Agent.exe", "/opt/agent/Agent.exe"},
        {"base", "//\\\\tail", "base\\tail"},  // every leading separator dropped
        {"", "/x/y", "x/y"},
        {nullptr, "x", "x"},
        {"a/b", "", "a/b/"},
        {"a/b", nullptr, "a/b/"},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_TRUE(JoinPath(out, sizeof out, c.base, c.tail)) << c.base << " + " << c.tail;
        EXPECT_STREQ(out, c.expected)
            << (c.base ? c.base : "null") << " + " << (c.tail ? c.tail : "null");
    }
}

TEST(JoinPath, InPlaceAndAtTheExactCapacity) {
    // "a/b/cd/efg" is 10 characters, so 11 bytes leave no spare one. The tail's leading '\' takes
    // no room, since it is skipped before the length is measured.
    char buffer[11] = "a/b";
    EXPECT_TRUE(JoinPath(buffer, sizeof buffer, buffer, "\\cd\\efg"));
    EXPECT_STREQ(buffer, "a/b/cd/efg");
    char exact[11];
    EXPECT_TRUE(JoinPath(exact, sizeof exact, "a/b", "cd\\efg"));
    EXPECT_STREQ(exact, "a/b/cd/efg");
}

// The rows fail at different steps: the tail check, the added separator, and the copy of the base.
// Size 0 also fails in the copy, but nothing can be written then.
TEST(JoinPath, FailsRatherThanCut) {
    struct Case {
        const char* base;
        const char* tail;
        size_t size;
    } cases[] = {
        {"a/b", "cd/efg", 10},  // one short for the tail
        {"abc", "d", 4},        // no room for the separator
        {"abcdef", "x", 6},     // the base alone does not fit
        {"a", "b", 0},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_FALSE(JoinPath(out, c.size, c.base, c.tail)) << c.base << " + " << c.tail;
        if (c.size > 0) {
            EXPECT_STREQ(out, "") << c.base << " + " << c.tail;
        }
        // Bytes from size on must keep their '#'; for size 0 that is the whole array.
        for (size_t i = c.size; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << i;
    }
    // The 7 characters and terminator fill the array, so the base copies onto itself but the
    // separator finds no room; the caller's own text is then emptied too.
    char inPlace[8] = "abc/def";
    EXPECT_FALSE(JoinPath(inPlace, sizeof inPlace, inPlace, "g"));
    EXPECT_STREQ(inPlace, "");
}

}  // namespace
}  // namespace Zelvarn::String
