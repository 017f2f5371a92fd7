/*
 * Tests MD5 against published digests, against itself with the input cut into pieces, and against
 * the md5sum command where there is one. Digests are mostly compared as lowercase hex text, so a
 * failure prints readable values. Two tests reach into the context directly, to check the block
 * function and the bit count apart from the padding.
 */
#include "core/hash/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace Zelvarn {
namespace {

std::string Hex(const uint8_t digest[16]) {
    std::string text;
    // Two digits and the terminating null that snprintf writes.
    char pair[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

std::string OneShot(const std::string& bytes) {
    uint8_t digest[16];
    MD5(digest, bytes.data(), bytes.size());
    return Hex(digest);
}

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// each run and a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

TEST(MD5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456"
         "7890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Each text becomes a std::string up to its first null, which suits these cases because none
    // contains one.
    for (const Case& c : cases) EXPECT_EQ(OneShot(c.text), c.digest) << '"' << c.text << '"';
}

TEST(MD5, TransformIsTheBareBlockFunction) {
    // The padded empty message is one block: 0x80 and zeros, bit count 0.
    uint8_t block[64] = {0x80};
    MD5Context context;
    MD5Init(&context);
    MD5Transform(context.state, block);
    uint8_t digest[16];
    std::memcpy(digest, context.state, 16);  // the host is little-endian
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5, PiecewiseUpdatesMatchOneShot) {
    const std::vector<uint8_t> bytes = RandomBytes(1000, 7);
    uint8_t expected[16];
    MD5(expected, bytes.data(), bytes.size());
    // Splits on every side of the 64-byte block and the 56-byte padding boundaries.
    for (size_t first : {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 999, 1000}) {
        for (size_t second : {0, 1, 8, 63, 64, 200}) {
            // Also keeps the third length from wrapping below zero: 999 + 8 is skipped, while 999
            // + 1 stays and leaves an empty last piece.
            if (first + second > bytes.size()) continue;
            MD5Context context;
            MD5Init(&context);
            MD5Update(&context, bytes.data(), first);
            // A first piece of 1 and a second of 63 fill the buffer exactly, the case where
            // MD5Update must transform at once.
            MD5Update(&context, bytes.data() + first, second);
            MD5Update(&context, bytes.data() + first + second, bytes.size() - first - second);
            uint8_t digest[16];
            MD5Final(&context, digest);
            EXPECT_EQ(Hex(digest), Hex(expected)) << first << " " << second;
        }
    }
}

TEST(MD5, BitCountIsStoredLowWordFirst) {
    MD5Context context;
    MD5Init(&context);
    std::vector<uint8_t> bytes(100);
    // 100 bytes are 800 bits; one block is transformed and 36 bytes stay buffered.
    MD5Update(&context, bytes.data(), bytes.size());
    EXPECT_EQ(context.count[0], 800u);
    EXPECT_EQ(context.count[1], 0u);
    // A count past 2^32 bits carries into the high word.
    context.count[0] = 0xFFFFFFF8u;
    // 0xFFFFFFF8 + 8 is 2^32, so the low word becomes 0 and the high word 1. The altered count
    // also reads as 63 buffered bytes, so this byte completes a block.
    MD5Update(&context, bytes.data(), 1);
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 1u);
}

TEST(MD5, MatchesMd5sumAcrossPaddingBoundaries) {
    if (std::system("command -v md5sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "no md5sum";
    zvtest::TempDir dir;
    const std::vector<uint8_t> bytes = RandomBytes(70000, 11);
    // The message is one byte shorter than the listed length, so 56 and 57 test 55 bytes, the
    // longest tail that shares its block with the bit count, and 56, which needs another block.
    for (size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 121, 4096, 65599, 70000}) {
        // From an odd offset, so the block loads are unaligned.
        const std::string data(reinterpret_cast<const char*>(bytes.data()) + 1, length - 1);
        zvtest::WriteFile(dir / "data", data);
        const std::string command = "md5sum '" + (dir / "data").string() + "'";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        pclose(pipe);
        // md5sum prints the 32 hex digits first and the file name after them, so only the first 32
        // characters are compared.
        EXPECT_EQ(OneShot(data), std::string(line, 32)) << length - 1;
    }
}

}  // namespace
}  // namespace Zelvarn
