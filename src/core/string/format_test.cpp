/*
 * Compares formatted texts with expected ones, first by tables and then by random formats. The
 * table tests call F, which sends a format through VFormatPositional into a large buffer, and
 * collect the results in Case rows that Check compares by index. The tests on cutting call Format
 * directly, with smaller buffers filled with '#', to see the returned length and the bytes past
 * the size. ParseFormatSpec, RewriteLongLong and VFormat are tested at the end on their own.
 */
#include "core/string/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace Zelvarn::String {
namespace {

// Returns a std::string, so the text outlives the local buffer. The length is dropped, and a
// refused format shows up as an empty string; results of 512 bytes or more would be cut.
std::string F(const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    VFormatPositional(sizeof buffer, buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

struct Case {
    std::string got;
    const char* expected;
};

void Check(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

// In "%s %s %2$s" the plain conversions take arguments 1 and 2, and the last reads 2 again. 3LL <<
// 40 is 3 * 1099511627776 and does not fit in 32 bits, so reading it as an int would show.
TEST(FormatPositional, ReordersByPosition) {
    const Case cases[] = {
        {F("%2$s-%1$d", 7, "x"), "x-7"},
        {F("%3$s %1$s %2$s", "a", "b", "c"), "c a b"},
        {F("%1$s %1$s", "ab"), "ab ab"},
        {F("%s %s %2$s", "a", "b"), "a b b"},
        {F("%2$s %s %1$s", "a", "b", "c"), "b c a"},  // without "n$": the previous one + 1
        // Mixed kinds in another order than the list: each value is read by its own kind.
        {F("%2$f %1$d %4$s %3$lld", 1, 2.5, 3LL << 40, "x"), "2.500000 1 x 3298534883328"},
        {F("%4$s %3$g %2$lld %1$c", 'z', -5LL, 0.125, "w"), "w 0.125 -5 z"},
    };
    Check(cases, std::size(cases));
}

// "%1$08.3f" has width 8 and three decimals: 2.500 is 5 characters, so three zeros go in front. D,
// U and O must act like d, u and o, hence 8 prints as 10 in octal.
TEST(FormatPositional, WidthsPrecisionsAndFlags) {
    const Case cases[] = {
        {F("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42), "   42|42   |00042|+42| 42"},
        {F("%.3s|%8.3f|%-8.2e|", "abcdef", 3.14159, 1234.5), "abc|   3.142|1.23e+03|"},
        {F("%x %X %#o %i %u", 255, 255, 8, -3, 3000000000u), "ff FF 010 -3 3000000000"},
        {F("%1$08.3f|%1$-9G|", 2.5), "0002.500|2.5      |"},
        {F("%2$*d", 1, 2), ""},  // '*' widths are not read
        {F("%c%c", 'o', 'k'), "ok"},
        {F("100%% %d%%", 5), "100% 5%"},
        {F("%D %U %O", -1, 7u, 8u), "-1 7 10"},
    };
    Check(cases, std::size(cases));
}

// 1LL << 40 needs more than 32 bits, so a lost prefix would change the digits. The row with
// "%2$020llX" mixes a plain conversion with a numbered one, and its FF is filled with 18 zeros up
// to width 20.
TEST(FormatPositional, SixtyFourBitIntegers) {
    const Case cases[] = {
        {F("%lld", 1LL << 40), "1099511627776"},
        {F("%I64d", -(1LL << 40)), "-1099511627776"},
        {F("%I64u|%llx", UINT64_MAX, 0xABCDEF0123ULL), "18446744073709551615|abcdef0123"},
        {F("%-14I64d|%2$020llX", 5LL, 0xFFULL), "5             |000000000000000000FF"},
        {F("%1$I64d %1$lld", 9LL), "9 9"},
    };
    Check(cases, std::size(cases));
}

// Widths and precisions count bytes of UTF-8, not characters: U+00E9 takes 2 bytes, so precision 2
// has no room left for the 'a' and precision 1 gives nothing.
TEST(FormatPositional, WideTextsAreWrittenAsUtf8) {
    const Case cases[] = {
        {F("%S", L"h\u00e9llo"), "h\xc3\xa9llo"},
        {F("<%S>", L"\U0001F600"), "<\xf0\x9f\x98\x80>"},
        {F("%-4S|%4S", L"ab", L"cd"), "ab  |  cd"},
        {F("%.2S|%.1S", L"\u00e9a", L"\u00e9"), "\xc3\xa9|"},  // precision never splits a character
        {F("%2$S %1$s", "n", L"w"), "w n"},
        {F("%S", static_cast<const wchar_t*>(nullptr)), "(null)"},
        {F("%C%C", 0x20AC, L'x'),
         "\xe2\x82\xac"
         "x"},
        {F("%S", L"\xD800"), "\xef\xbf\xbd"},  // not a character: U+FFFD
        {F("%ls", L"x"), ""},                  // a single 'l' is refused like %ld
    };
    Check(cases, std::size(cases));
}

// Sixteen digits are printed whatever the value, null included, and width 20 adds 4 spaces before
// them.
TEST(FormatPositional, PointersInUpperCaseAtPointerWidth) {
    const Case cases[] = {
        {F("%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF"},
        {F("%p", nullptr), "0000000000000000"},
        {F("[%20P]", reinterpret_cast<void*>(0x1234)), "[    0000000000001234]"},
        {F("0x%p (%s)", reinterpret_cast<void*>(0xC0000005), "x"), "0x00000000C0000005 (x)"},
    };
    Check(cases, std::size(cases));
}

// A refused format loses its plain text too: "abc%" ends without a letter and gives "", not "abc".
TEST(FormatPositional, UnusableFormatsGiveTheEmptyText) {
    std::string atLimit = "%";
    atLimit += std::string(61, ' ');  // spaces are flags: 61 is the most allowed
    atLimit += 'd';
    std::string overLimit = "%" + std::string(62, ' ') + "d";
    std::string sixtyFour, sixtyFive;
    // 64 conversions may all read argument 1, giving 64 sevens; the "%%" added next is conversion
    // 65 and spoils the format.
    for (int i = 0; i < 64; ++i) sixtyFour += "%1$d";
    sixtyFive = sixtyFour + "%%";
    const std::string sevens(64, '7');

    const Case cases[] = {
        {F("%2$d", 5), ""},  // position 1 is never used
        {F("%ld", 5L), ""},
        {F("%hd", 5), ""},
        {F("%lf", 1.0), ""},
        {F("%llf", 1.0), ""},
        {F("%n", nullptr), ""},
        {F("%0$d", 5), ""},
        {F("%1$d %1$s", 5), ""},  // one position, two kinds
        {F("abc%", 5), ""},
        {F("%q", 5), ""},
        {F("%99999$d", 5), ""},
        {F(atLimit.c_str(), 5), " 5"},
        {F(overLimit.c_str(), 5), ""},
        {F(sixtyFour.c_str(), 7), sevens.c_str()},
        {F(sixtyFive.c_str(), 7), ""},
        {F(nullptr), ""},
    };
    Check(cases, std::size(cases));
}

// The returned length is what was written, not what the full text needs, unlike VFormat. In size
// 3, "%2$s%1$s" keeps two of the four B's and never reaches the "A".
TEST(FormatPositional, CutsToTheBufferAndCountsWhatItWrote) {
    struct Cut {
        size_t size;
        const char* format;
        const char* expected;
        int length;
    } cuts[] = {
        {5, "%s", "abcd", 4},     {7, "%s", "abcdef", 6},  // exact capacity
        {5, "ab%dcd", "ab12", 4}, {3, "%2$s%1$s", "BB", 2}, {1, "%s", "", 0}, {4, "a%%b", "a%b", 3},
    };
    for (const Cut& c : cuts) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // The argument list must suit the format: two texts for positions, a number for %d,
        // otherwise one text, which "a%%b" ignores.
        const int length =
            std::strchr(c.format, '$')    ? Format(c.size, buffer, c.format, "A", "BBBB")
            : std::strstr(c.format, "%d") ? Format(c.size, buffer, c.format, 123)
                                          : Format(c.size, buffer, c.format, "abcdef");
        EXPECT_EQ(length, c.length) << c.format << " in " << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.format << " in " << c.size;
        for (size_t i = c.size; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], '#') << c.format << " " << i;
    }
    char untouched[4] = "xyz";
    EXPECT_EQ(Format(0, untouched, "%s", "a"), 0);
    EXPECT_STREQ(untouched, "xyz");
    EXPECT_EQ(Format(8, nullptr, "%s", "a"), 0);
}

TEST(FormatPositional, RandomFormatsStayInsideTheBuffer) {
    // Pieces over one fixed argument list; the last piece uses every position, so the output
    // is never empty for want of an argument and each cut must be a prefix of the whole.
    static const char* const kPieces[] = {
        "%1$d",    "%1$-6x", "%2$.3f", "%2$e", "%3$s", "%3$9.2s", "%4$lld",
        "%4$I64X", "%5$S",   "%5$.3S", "%6$p", "%%",   "text",    "\xc3\xa9",
        " ",       "%7$C",   "%n",     "%ld",  "%*d",  "%0$d",    "%"};
    const char* const kAll = "%1$d%2$f%3$s%4$lld%5$S%6$p%7$C";
    std::mt19937 random(1125);
    for (int round = 0; round < 2000; ++round) {
        std::string format;
        const int count = random() % 8;
        for (int i = 0; i < count; ++i) format += kPieces[random() % std::size(kPieces)];
        format += kAll;
        auto run = [&](size_t size, char* buffer) {
            return Format(size, buffer, format.c_str(), -17, 6.25, "string", -(1LL << 50),
                          L"w\u00e9\U0001F600", reinterpret_cast<void*>(0x5A5A), 0x4E2D);
        };
        char whole[1024];
        const int wholeLength = run(sizeof whole, whole);
        const size_t size = random() % 48;
        char cut[64];
        std::memset(cut, '#', sizeof cut);
        const int length = run(size, cut);
        for (size_t i = size; i < sizeof cut; ++i) ASSERT_EQ(cut[i], '#') << format << " " << size;
        // With size 0 cut has no terminator, so strlen below must not run on it.
        if (size == 0) continue;
        ASSERT_EQ(static_cast<size_t>(length), std::strlen(cut)) << format;
        // Both runs share one format, so a refused one gives two empty texts and still matches.
        // The comparison is by bytes, since a cut may fall inside a UTF-8 character.
        ASSERT_EQ(std::string(whole, std::min<size_t>(wholeLength, size - 1)), cut)
            << format << " " << size;
    }
}

// Positions count from 0 here, so "5$" gives 4, and consumed includes the '%' and the letter but
// not the '!' after it.
TEST(ParseFormatSpec, KindPositionAndCursor) {
    struct Parse {
        const char* spec;
        int result;
        FormatKind kind;
        int position;
        size_t consumed;
    } cases[] = {
        {"%d", 1, FormatKind::kInt32, -1, 2},    {"%5$-3lld!", 1, FormatKind::kInt64, 4, 8},
        {"%I64x", 1, FormatKind::kInt64, -1, 5}, {"%12.4f", 1, FormatKind::kDouble, -1, 6},
        {"%s", 1, FormatKind::kPointer, -1, 2},  {"%P", 1, FormatKind::kPointer, -1, 2},
        {"%%", 0, FormatKind::kNone, -1, 2},     {"%ld", -1, FormatKind::kNone, 0, 0},
        {"%lls", -1, FormatKind::kNone, 0, 0},   {"%0$d", -1, FormatKind::kNone, 0, 0},
        {"%-1$d", -1, FormatKind::kNone, 0, 0},  // "n$" only right after the '%'
    };
    for (const Parse& c : cases) {
        FormatKind kind = FormatKind::kNone;
        int position = 0;
        const char* cursor = c.spec;
        EXPECT_EQ(ParseFormatSpec(&kind, &cursor, &position), c.result) << c.spec;
        // After a failure the outputs carry no meaning; the values in those rows are only fillers.
        if (c.result < 0) continue;
        EXPECT_EQ(kind, c.kind) << c.spec;
        EXPECT_EQ(position, c.position) << c.spec;
        EXPECT_EQ(static_cast<size_t>(cursor - c.spec), c.consumed) << c.spec;
    }
}

TEST(RewriteLongLong, SpellsThePrefixForGlibc) {
    char spec[16] = "%-8I64d";
    RewriteLongLong(spec);
    EXPECT_STREQ(spec, "%-8lld");
    char plain[16] = "%lld";
    RewriteLongLong(plain);
    EXPECT_STREQ(plain, "%lld");
}

TEST(VFormat, ReturnsTheFullLengthWhenCut) {
    auto run = [](char* buffer, size_t size, const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        const int length = VFormat(buffer, size, format, arguments);
        va_end(arguments);
        return length;
    };
    char buffer[8];
    EXPECT_EQ(run(buffer, 4, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(run(buffer, sizeof buffer, "%d", 12), 2);
    EXPECT_STREQ(buffer, "12");
    // Without a buffer the call only measures: 12345 needs 5 bytes, not counting the NUL.
    EXPECT_EQ(run(nullptr, 0, "%d", 12345), 5);
    EXPECT_EQ(run(buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace Zelvarn::String
