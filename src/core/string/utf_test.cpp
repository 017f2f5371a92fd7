/*
 * Checks both conversion directions against tables of bytes and units, then against iconv and with
 * random bytes. ToUtf16 and ToUtf8 carry the table tests: they fill a buffer with a marker,
 * convert, check that what lies past the stated capacity still holds the marker, and hand back the
 * result for comparison. The last two tests seed their generators with constants, so a failing
 * round comes back on the next run.
 */
#include "core/string/utf.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Zelvarn {
namespace {

using Units = std::vector<char16_t>;

// The units written before the terminator; fails the test when there is none.
Units ToUtf16(const std::string& bytes, size_t capacity = 64) {
    // The converter is told only of capacity; the four extra units catch a write past it as a
    // changed marker.
    std::vector<char16_t> out(capacity + 4, 0x2323);
    EXPECT_EQ(Utf8ToUtf16(capacity, bytes.c_str(), out.data()), 0) << bytes;
    for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0x2323) << bytes;
    Units units;
    // Also bounded by capacity, so a missing terminator cannot carry the loop into the guard
    // units.
    for (size_t i = 0; i < capacity && out[i]; ++i) units.push_back(out[i]);
    return units;
}

TEST(Utf8ToUtf16, WellFormedSequences) {
    // The cases sit at the edges of each sequence length: U+0080 and U+07FF for two bytes, U+0800
    // and U+FFFF for three, U+10000 and U+10FFFF for four, with U+D7FF and U+E000 on either side
    // of the surrogates.
    struct Case {
        const char* bytes;
        Units units;
    } cases[] = {
        {"", {}},
        {"Az", {'A', 'z'}},
        {"\xc2\x80", {0x80}},
        {"\xc3\xa9", {0xE9}},
        {"\xdf\xbf", {0x7FF}},
        {"\xe0\xa0\x80", {0x800}},
        {"\xe2\x82\xac", {0x20AC}},
        {"\xed\x9f\xbf", {0xD7FF}},
        {"\xee\x80\x80", {0xE000}},
        {"\xef\xbf\xbf", {0xFFFF}},
        {"\xf0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
        {"\xf4\x8f\xbf\xbf", {0xDBFF, 0xDFFF}},
    };
    for (const Case& c : cases) EXPECT_EQ(ToUtf16(c.bytes), c.units) << c.bytes;
}

TEST(Utf8ToUtf16, IllFormedBytesBecomeReplacementCharacters) {
    const char16_t R = 0xFFFD;
    // The number of R units shows where decoding resumes. In E0 80 AF the 80 is below A0, the
    // lowest byte allowed after E0, so E0 is replaced alone and 80 and AF follow as stray bytes:
    // three in all. In E2 82 'A' the 82 is valid, so E2 82 is replaced as one.
    struct Case {
        const char* bytes;
        Units units;
    } cases[] = {
        {"\x80", {R}},  // a stray continuation byte
        {"a\xbf"
         "b",
         {'a', R, 'b'}},
        {"\xc0\xaf", {R, R}},  // overlong '/'
        {"\xc0\x80", {R, R}},  // overlong NUL
        {"\xc1\xbf", {R, R}},
        {"\xe0\x80\xaf", {R, R, R}},         // overlong three-byte form
        {"\xf0\x80\x80\xaf", {R, R, R, R}},  // overlong four-byte form
        {"\xed\xa0\x80", {R, R, R}},         // an encoded surrogate
        {"\xed\xbf\xbf", {R, R, R}},
        {"\xf4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
        {"\xf5\x80\x80\x80", {R, R, R, R}},
        {"\xf8\x88\x80\x80\x80", {R, R, R, R, R}},         // five-byte lead
        {"\xfc\x84\x80\x80\x80\x80", {R, R, R, R, R, R}},  // six-byte lead
        {"\xfe\xff", {R, R}},
        {"\xc3"
         "A",
         {R, 'A'}},  // a lead never swallows the ASCII after it
        {"\xe2\x82"
         "A",
         {R, 'A'}},  // a truncated sequence is one U+FFFD
        {"\xf0\x9f\x98"
         "A",
         {R, 'A'}},
        {"a\xe2\x82", {'a', R}},  // cut by the terminator
        {"\xf0\x9f\x98", {R}},
        {"\xe2\x82\xac\xac", {0x20AC, R}},  // one continuation byte too many
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUtf16(c.bytes), c.units) << testing::PrintToString(c.bytes);
}

TEST(Utf8ToUtf16, FullOutputAnswersOneWithoutPartialPairs) {
    const char* text = "a\xf0\x9f\x98\x80";
    // The text needs four units: one for 'a', two for the pair, one for the terminator. At
    // capacity 3 the pair fits but the terminator does not, so the result is still 1.
    struct Case {
        size_t capacity;
        int result;
        Units written;
    } cases[] = {
        {0, 1, {}},
        {1, 1, {'a'}},
        {2, 1, {'a'}},  // the pair needs both units
        {3, 1, {'a', 0xD83D, 0xDE00}},
        {4, 0, {'a', 0xD83D, 0xDE00, 0}},
    };
    for (const Case& c : cases) {
        char16_t out[8];
        std::fill(std::begin(out), std::end(out), 0x2323);
        EXPECT_EQ(Utf8ToUtf16(c.capacity, text, out), c.result) << c.capacity;
        EXPECT_EQ(Units(out, out + c.written.size()), c.written) << c.capacity;
        // Starts at the units written, not at capacity, so the unit left free at capacity 2 must
        // be untouched too.
        for (size_t i = c.written.size(); i < 8; ++i) EXPECT_EQ(out[i], 0x2323) << c.capacity;
    }
    char16_t out[2];
    // A null input converts like empty text: just the terminator, and status 0.
    EXPECT_EQ(Utf8ToUtf16(2, nullptr, out), 0);
    EXPECT_EQ(out[0], 0);
}

struct Utf16Result {
    int status;
    std::string bytes;
};

Utf16Result ToUtf8(int64_t count, const Units& units, size_t outputSize = 64) {
    std::string out(outputSize + 4, '#');
    // A value the converter has to replace: left at 99, it would make substr below give the whole
    // buffer, markers included.
    size_t written = 99;
    const int status = Utf16ToUtf8(count, out.data(), outputSize, units.data(), &written);
    for (size_t i = outputSize; i < out.size(); ++i) EXPECT_EQ(out[i], '#');
    // Cut by the reported count and not at the first NUL, so a terminator that was written is part
    // of the compared bytes.
    return {status, out.substr(0, written)};
}

TEST(Utf16ToUtf8, CodePointsAndSurrogates) {
    using namespace std::string_literals;
    const std::string R = "\xef\xbf\xbd";
    // Rows with count -1 need the closing 0 in units, since nothing else ends the input. The s
    // suffix keeps the NUL in the expected bytes: "A\0"s is two bytes long, where the plain
    // literal would convert to one.
    struct Case {
        int64_t count;
        Units units;
        int status;
        std::string bytes;
    } cases[] = {
        {-1, {'A', 0}, 0, "A\0"s},
        {-1, {0x7F, 0x80, 0x7FF, 0x800, 0}, 0, "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\0"s},
        {-1, {0xFFFF, 0}, 0, "\xef\xbf\xbf\0"s},
        {-1, {0xD83D, 0xDE00, 0}, 0, "\xf0\x9f\x98\x80\0"s},
        {-1, {0xDBFF, 0xDFFF, 0}, 0, "\xf4\x8f\xbf\xbf\0"s},
        {-1, {0xD800, 0}, 0, R + "\0"s},              // a lone high surrogate
        {-1, {0xDC00, 0}, 0, R + "\0"s},              // a lone low surrogate
        {-1, {0xDC00, 0xD800, 0}, 0, R + R + "\0"s},  // reversed
        {-1, {0xD800, 'A', 0}, 0, R + "A\0"s},
        {-1, {0xD800, 0xD800, 0xDC00, 0}, 0, R + "\xf0\x90\x80\x80\0"s},
        {2, {'a', 'b'}, -1, "ab"},      // the counted input ends without a NUL
        {1, {0xD83D, 0xDE00}, -1, R},   // the count splits the pair
        {3, {'a', 0, 'b'}, 0, "a\0"s},  // a NUL ends it anyway
        {0, {'a'}, -1, ""},
    };
    for (const Case& c : cases) {
        const Utf16Result result = ToUtf8(c.count, c.units);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.bytes);
        EXPECT_EQ(result.bytes, c.bytes);
    }
}

TEST(Utf16ToUtf8, ASequenceThatDoesNotFitIsNotWritten) {
    using namespace std::string_literals;
    // The status is the length of the sequence that was refused. With 'a' and a pair in 4 bytes, 3
    // are left after 'a' but the pair needs 4, so the status is 4 and only "a" is written.
    struct Case {
        Units units;
        size_t size;
        int status;
        std::string bytes;
    } cases[] = {
        {{0xE9, 0}, 0, 2, ""},
        {{0xE9, 0}, 1, 2, ""},
        {{0xE9, 0}, 2, 1, "\xc3\xa9"},  // the NUL is the one that does not fit
        {{0xE9, 0}, 3, 0, "\xc3\xa9\0"s},
        {{'a', 0xD83D, 0xDE00, 0}, 4, 4, "a"},
        {{'a', 0x20AC, 0}, 3, 3, "a"},
    };
    for (const Case& c : cases) {
        const Utf16Result result = ToUtf8(-1, c.units, c.size);
        EXPECT_EQ(result.status, c.status) << c.size;
        EXPECT_EQ(result.bytes, c.bytes) << c.size;
    }
}

TEST(Utf16ToUtf8String, AlwaysTerminatesAfterAWholeCharacter) {
    const char16_t text[] = {'a', 0xE9, 'b', 0};
    // The whole text takes 1 + 2 + 1 bytes and a NUL, so 5 is the first size that holds it. Size 3
    // has no room for the two bytes of U+00E9 and the NUL after 'a', and so gives the same text as
    // size 2.
    struct Case {
        size_t size;
        bool whole;
        const char* expected;
    } cases[] = {
        {5, true,
         "a\xc3\xa9"
         "b"},
        {4, false, "a\xc3\xa9"},
        {3, false, "a"},
        {2, false, "a"},
        {1, false, ""},
    };
    for (const Case& c : cases) {
        char out[8];
        std::memset(out, '#', sizeof out);
        // Compared with 0 only: the exact status of a cut is left to the Utf16ToUtf8 tests.
        EXPECT_EQ(Utf16ToUtf8String(out, c.size, text) == 0, c.whole) << c.size;
        EXPECT_STREQ(out, c.expected) << c.size;
        for (size_t i = c.size; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << c.size;
    }
}

// Against glibc's iconv: random valid text goes both ways unchanged.
TEST(Utf, RandomValidTextRoundTripsAndAgreesWithIconv) {
    // iconv_open takes the target encoding first. Naming the byte order keeps a byte order mark
    // out of the output, which would shift every unit by one.
    iconv_t toUtf16 = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(toUtf16, reinterpret_cast<iconv_t>(-1));
    std::mt19937 random(125);
    for (int round = 0; round < 500; ++round) {
        Units units;
        // At most 39 code points, so at most 157 UTF-8 bytes and 79 units with the terminator; the
        // fixed buffers below hold both.
        const int length = random() % 40;
        for (int i = 0; i < length; ++i) {
            uint32_t c;
            // Each case covers one UTF-8 length. A single draw over all code points would give
            // four-byte forms nearly every time. The first case starts at 1, because a 0 would end
            // the text early.
            switch (random() % 4) {
                case 0:
                    c = 1 + random() % 0x7F;
                    break;
                case 1:
                    c = 0x80 + random() % (0x800 - 0x80);
                    break;
                case 2:
                    c = 0x800 + random() % (0x10000 - 0x800);
                    break;
                default:
                    c = 0x10000 + random() % 0x100000;
                    break;
            }
            // A surrogate is not a valid code point and would come back as U+FFFD, failing the
            // round trip.
            if (c >= 0xD800 && c < 0xE000) c = 0xE000;
            if (c >= 0x10000) {
                // U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D and its lower ten
                // 0x200, which gives D83D DE00.
                units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                units.push_back(static_cast<char16_t>(c));
            }
        }
        units.push_back(0);

        char utf8[256];
        ASSERT_EQ(Utf16ToUtf8String(utf8, sizeof utf8, units.data()), 0);
        char16_t back[128];
        ASSERT_EQ(Utf8ToUtf16(std::size(back), utf8, back), 0);
        ASSERT_EQ(Units(back, back + units.size()), units);

        // Zeroed because iconv gets strlen bytes without the NUL; the terminator compared below
        // comes from here.
        char16_t peer[128] = {};
        // iconv moves the pointers and lowers the counts it is given, so each round sets up its
        // own.
        char* in = utf8;
        size_t inLeft = std::strlen(utf8);
        char* out = reinterpret_cast<char*>(peer);
        size_t outLeft = sizeof peer;
        ASSERT_NE(iconv(toUtf16, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1));
        ASSERT_EQ(Units(peer, peer + units.size()), units);
    }
    iconv_close(toUtf16);
}

// Feeds mostly ill-formed bytes through both directions with random capacities. Only the bounds
// and the well-formedness of complete output are checked, as there is no expected text.
TEST(Utf, RandomBytesNeverWritePastTheOutput) {
    std::mt19937 random(1337);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const int length = random() % 24;
        for (int i = 0; i < length; ++i) {
            // Mostly bytes of multi-byte forms, some ASCII.
            bytes +=
                static_cast<char>(random() % 4 == 0 ? 'a' + random() % 26 : 0x80 + random() % 0x80);
        }
        // At most 11 of the 16 units are offered, so there are always guard units behind them.
        const size_t capacity = random() % 12;
        char16_t units[16];
        std::fill(std::begin(units), std::end(units), 0x2323);
        const int status = Utf8ToUtf16(capacity, bytes.c_str(), units);
        for (size_t i = capacity; i < 16; ++i) ASSERT_EQ(units[i], 0x2323) << bytes;
        // A full output has no terminator, and the steps below read up to one.
        if (status != 0) continue;
        // What comes out is well-formed UTF-16: no lone surrogates.
        for (size_t i = 0; units[i]; ++i) {
            if (units[i] >= 0xD800 && units[i] < 0xDC00) {
                ASSERT_TRUE(units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) << bytes;
                // Skips the low half just checked, which the next pass would otherwise take for a
                // lone surrogate.
                ++i;
            } else {
                ASSERT_FALSE(units[i] >= 0xDC00 && units[i] < 0xE000) << bytes;
            }
        }
        // Up to 10 units and a NUL need at most 31 bytes, so sizes from 0 to 39 give both cut and
        // complete output.
        const size_t size = random() % 40;
        char out[48];
        std::memset(out, '#', sizeof out);
        size_t written = 0;
        Utf16ToUtf8(-1, out, size, units, &written);
        ASSERT_LE(written, size);
        for (size_t i = size; i < sizeof out; ++i) ASSERT_EQ(out[i], '#');
    }
}

}  // namespace
}  // namespace Zelvarn
