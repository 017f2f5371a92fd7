#include "core/hash/lookup3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Zelvarn {
namespace {

// The self-test values published with lookup3.c: (secondary, primary) seeds in, results out.
TEST(HashLittle2, PublishedSelfTest) {
    const char* kFourScore = "Four score and seven years ago";
    struct Case {
        const char* text;
        uint32_t secondary, primary;
        uint32_t outPrimary, outSecondary;
    } cases[] = {
        {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"", 0xdeadbeef, 0, 0xbd5b7dde, 0xdeadbeef},
        {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
        {kFourScore, 0, 0, 0x17770551, 0xce7226e6},
        {kFourScore, 1, 0, 0xe3607cae, 0xbd371de4},
        {kFourScore, 0, 1, 0xcd628161, 0x6cbea4b3},
    };
    for (const Case& c : cases) {
        uint32_t primary = c.primary, secondary = c.secondary;
        HashLittle2(c.text, std::strlen(c.text), &primary, &secondary);
        EXPECT_EQ(primary, c.outPrimary) << c.text << " " << c.secondary << " " << c.primary;
        EXPECT_EQ(secondary, c.outSecondary) << c.text << " " << c.secondary << " " << c.primary;
    }
}

TEST(HashLittle2, SameResultOnEveryAlignment) {
    // Every tail length of the three paths, at offsets 0 to 3 of a word-aligned buffer.
    alignas(8) unsigned char buffer[64];
    const char* text = "Four score and seven years ago, our fathers";
    for (size_t length = 0; length <= 40; ++length) {
        uint32_t expectedPrimary = 0, expectedSecondary = 0;
        for (size_t offset = 0; offset < 4; ++offset) {
            std::memcpy(buffer + offset, text, length);
            uint32_t primary = 5, secondary = 9;
            HashLittle2(buffer + offset, length, &primary, &secondary);
            if (offset == 0) {
                expectedPrimary = primary;
                expectedSecondary = secondary;
            }
            EXPECT_EQ(primary, expectedPrimary) << length << " at " << offset;
            EXPECT_EQ(secondary, expectedSecondary) << length << " at " << offset;
        }
    }
}

TEST(HashLittle2, TailReadsStayInsideTheKey) {
    // A heap block of exactly the key's size: the sanitizer build catches a read past it.
    for (size_t length = 1; length <= 13; ++length) {
        std::vector<unsigned char> key(length, 'k');
        uint32_t primary = 0, secondary = 0;
        HashLittle2(key.data(), key.size(), &primary, &secondary);
    }
}

TEST(Lookup3Hash64, SeedsTwoAndOneWithSecondaryHigh) {
    // Empty key, unmixed: a = b = c = 0xdeadbeef + 0 + 2, then c += 1.
    EXPECT_EQ(Lookup3Hash64("", 0), 0xdeadbef1'deadbef2ull);
    uint32_t primary = 2, secondary = 1;
    HashLittle2("halvane", 7, &primary, &secondary);
    EXPECT_EQ(Lookup3Hash64("halvane", 7), uint64_t{secondary} << 32 | primary);
}

}  // namespace
}  // namespace Zelvarn
