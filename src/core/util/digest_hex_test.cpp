/*
 * Checks both directions of the digest text conversion against fixed strings, then against each
 * other. The fixed strings pin the digit order and the letter case, which a round trip alone
 * cannot do: two functions that both swapped nibbles would still agree. The rejected texts also
 * pin that the output buffer keeps its old bytes on failure.
 */
#include "core/util/digest_hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DigestToHex, UpperCaseHighNibbleFirst) {
    struct Case {
        uint8_t digest[16];
        const char* text;
    } cases[] = {
        {{0}, "00000000000000000000000000000000"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32,
          0x10},
         "0123456789ABCDEFFEDCBA9876543210"},
        {{0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04, 0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42,
          0x7E},
         "D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const Case& c : cases) {
        char out[kDigestHexSize];
        // The buffer starts out non-zero, so the terminator at index 32 is found only if the
        // function writes it.
        std::memset(out, 'x', sizeof out);
        EXPECT_TRUE(DigestToHex(out, c.digest));
        EXPECT_EQ(out[32], '\0');
        EXPECT_STREQ(out, c.text);
    }
}

TEST(HexToDigest, ExactlyThirtyTwoHexDigitsOfEitherCase) {
    const uint8_t kExpected[16] = {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04,
                                   0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"D41D8CD98F00B204E9800998ECF8427E", true},   {"d41d8cd98f00b204e9800998ecf8427e", true},
        {"d41D8cD98f00B204e9800998EcF8427e", true},   {"", false},
        {"D41D8CD98F00B204E9800998ECF8427", false},    // 31 digits
        {"D41D8CD98F00B204E9800998ECF8427E0", false},  // 33 digits
        {"D41D8CD98F00B204E9800998ECF8427G", false},   // non-hex last digit
        {"G41D8CD98F00B204E9800998ECF8427E", false},   // non-hex first digit
        {" D41D8CD98F00B204E9800998ECF8427", false},  {"D41D8CD98F00B204-9800998ECF8427E", false},
        {"0x1D8CD98F00B204E9800998ECF8427E", false},  {nullptr, false},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        // No byte of kExpected equals 0x5A, so a partly written output shows up in the loop over
        // `out` below.
        std::memset(out, 0x5A, sizeof out);
        uint8_t* result = HexToDigest(out, c.text);
        // Building a std::string from a null pointer is undefined, so the null case needs a label
        // of its own.
        std::string label = c.text ? c.text : "(null)";
        if (c.ok) {
            EXPECT_EQ(result, out) << label;
            EXPECT_EQ(std::memcmp(out, kExpected, 16), 0) << label;
        } else {
            EXPECT_EQ(result, nullptr) << label;
            for (uint8_t b : out) EXPECT_EQ(b, 0x5A) << label << ": output touched";
        }
    }
}

TEST(HexToDigest, ShortTextIsNotReadPastItsEnd) {
    // The text sits at the very end of its buffer, so a read of 32 characters would leave it
    // (caught under the address sanitizer).
    auto* text = new char[5];
    // Five bytes: the four digits and the NUL of the literal.
    std::memcpy(text, "ABCD", 5);
    uint8_t out[16] = {};
    EXPECT_EQ(HexToDigest(out, text), nullptr);
    delete[] text;
}

TEST(HexToDigest, RoundTripsDigestToHex) {
    uint8_t digest[16];
    // The bytes run 0x03, 0x14, 0x25 and so on in steps of 0x11; the last is 15 * 17 + 3 = 258,
    // which the cast wraps to 0x02.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(i * 17 + 3);
    char text[kDigestHexSize];
    DigestToHex(text, digest);
    uint8_t back[16] = {};
    ASSERT_EQ(HexToDigest(back, text), back);
    EXPECT_EQ(std::memcmp(back, digest, 16), 0);
}

}  // namespace
