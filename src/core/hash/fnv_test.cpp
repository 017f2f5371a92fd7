#include "core/hash/fnv.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Zelvarn {
namespace {

// Values from the published FNV-1a test vectors.
TEST(Fnv1a, PublishedVectors) {
    struct Case {
        const char* text;
        uint32_t hash32;
        uint64_t hash64;
    } cases[] = {
        {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
        {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cull},
        {"foobar", 0xbf9cf968u, 0x85944171f73967e8ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fnv1a32(c.text, std::strlen(c.text)), c.hash32) << c.text;
        EXPECT_EQ(Fnv1a64(c.text, std::strlen(c.text)), c.hash64) << c.text;
    }
}

TEST(Fnv1a, BytesAreUnsigned) {
    // 0xFF sign-extended would xor the whole word instead of the low byte.
    const unsigned char high[] = {0xFF};
    EXPECT_EQ(Fnv1a32(high, 1), (0x811c9dc5u ^ 0xFFu) * 16777619u);
    EXPECT_EQ(Fnv1a64(high, 1), (0xcbf29ce484222325ull ^ 0xFFull) * 0x100000001b3ull);
}

TEST(Fnv1a64NoCase, FoldsAsciiLettersOnly) {
    EXPECT_EQ(Fnv1a64NoCase("halvane", 7), Fnv1a64NoCase("HALVANE", 7));
    EXPECT_EQ(Fnv1a64NoCase("halvane", 7), Fnv1a64("HALVANE", 7));
    EXPECT_EQ(Fnv1a64NoCase("", 0), 0xcbf29ce484222325ull);
    // Bytes outside 'a'-'z' pass unchanged, also the Latin-1 letter 0xE9.
    EXPECT_EQ(Fnv1a64NoCase("{@_", 3), Fnv1a64("{@_", 3));
    const unsigned char latin[] = {0xE9};
    EXPECT_EQ(Fnv1a64NoCase(latin, 1), Fnv1a64(latin, 1));
    EXPECT_NE(Fnv1a64NoCase("ab", 2), Fnv1a64("ab", 2));
}

}  // namespace
}  // namespace Zelvarn
