/*
 * Runs the bounded text functions over small buffers and checks the returned length, the resulting
 * text and the bytes past the end. The copy and append tables build a fresh Guarded for each case,
 * hand its bytes and size to the function, and ask it afterwards whether the guard survived. The
 * other tests use plain arrays, since they deal with refusals, allocation, overlap and case
 * folding.
 */
#include "core/string/bounded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/memory/memory.h"

namespace Zelvarn::String {
namespace {

// A buffer of size bytes followed by guard bytes that must stay untouched.
struct Guarded {
    static constexpr size_t kGuard = 8;
    char bytes[64 + kGuard];
    // Must not exceed 64, or the guard that starts at bytes[size] would run off the array.
    size_t size;
    // The initial text is cut to fit inside size.
    explicit Guarded(size_t size, const char* initial = "") : size(size) {
        std::memset(bytes, '#', sizeof bytes);
        // Size 0 has no room even for a terminator, so the bytes stay all '#'.
        if (size == 0) return;
        const size_t length = std::min(std::strlen(initial), size - 1);
        std::memcpy(bytes, initial, length);
        bytes[length] = '\0';
    }
    bool GuardIntact() const {
        for (size_t i = size; i < size + kGuard; ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
};

TEST(StringCopy, CutsAtSizeMinusOneAndTerminates) {
    struct Case {
        size_t size;
        const char* source;
        const char* expected;
        size_t length;
    } cases[] = {
        {4, "abcdef", "abc", 3}, {7, "abcdef", "abcdef", 6}, {6, "abcdef", "abcde", 5},
        {1, "abcdef", "", 0},    {8, nullptr, "", 0},        {8, "", "", 0},
    };
    for (const Case& c : cases) {
        // The old text makes a missing terminator show: a copy of "" that wrote nothing would
        // leave "zzzz".
        Guarded out(c.size, "zzzz");
        EXPECT_EQ(Copy(c.size, out.bytes, c.source), c.length) << c.size << " " << c.source;
        EXPECT_STREQ(out.bytes, c.expected);
        EXPECT_TRUE(out.GuardIntact()) << c.size;
    }
}

TEST(StringCopy, SizeZeroOrNullDestinationWritesNothing) {
    char out[4] = "xyz";
    EXPECT_EQ(Copy(0, out, "abc"), 0u);
    EXPECT_STREQ(out, "xyz");
    EXPECT_EQ(Copy(4, nullptr, "abc"), 0u);
}

// With size 4 "abc" already fills the buffer, so there is no room and the length stays 3.
TEST(StringAppend, StaysBelowSize) {
    struct Case {
        const char* start;
        const char* source;
        size_t size;
        const char* expected;
        size_t length;
    } cases[] = {
        {"abc", "xyz", 5, "abcx", 4},  {"abc", "xyz", 7, "abcxyz", 6}, {"abc", "xyz", 4, "abc", 3},
        {"abc", nullptr, 8, "abc", 3}, {"", "xyz", 3, "xy", 2},        {"abc", "", 8, "abc", 3},
    };
    for (const Case& c : cases) {
        Guarded out(c.size, c.start);
        EXPECT_EQ(Append(c.source, c.size, out.bytes), c.length) << c.start << "+" << c.size;
        EXPECT_STREQ(out.bytes, c.expected);
        EXPECT_TRUE(out.GuardIntact()) << c.start << "+" << c.size;
    }
}

TEST(StringAppend, LeavesAnUnterminatedDestinationAlone) {
    char out[4] = {'a', 'b', 'c', 'd'};
    // No NUL lies within the 4 bytes; the returned 4 differs from a real length, which is at most
    // 3.
    EXPECT_EQ(Append("x", sizeof out, out), sizeof out);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_EQ(Append("x", 0, out), 0u);
}

TEST(StringDuplicate, CopiesIntoAllocatorMemory) {
    char* copy = Duplicate("halvane");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "halvane");
    Memory::Free(copy);
    EXPECT_EQ(Duplicate(nullptr), nullptr);
}

TEST(StringMove, HandlesOverlapBothWays) {
    char text[] = "abcdefgh";
    // Copying upwards byte by byte would reread bytes already overwritten and give "abababah"; the
    // second move overlaps the other way.
    Move(5, text, text + 2);
    EXPECT_STREQ(text, "ababcdeh");
    Move(5, text + 2, text);
    EXPECT_STREQ(text, "abcdedeh");
}

TEST(StringLengthAndToLower, AreNullSafe) {
    EXPECT_EQ(Length(nullptr), 0u);
    EXPECT_EQ(Length("abc"), 3u);
    char text[] = "AbC-Z\xC9";
    ToLower(text);
    EXPECT_STREQ(text, "abc-z\xC9");  // the C locale folds ASCII only
    ToLower(nullptr);
}

}  // namespace
}  // namespace Zelvarn::String
