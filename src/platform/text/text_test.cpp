/*
 * Checks font lookup, line layout, drawing and UTF-8 decoding through the public text functions,
 * using real fonts from the system. Layout tests call DrawText with kCalcRect and a null target
 * and compare the returned sizes; drawing tests render into a small bitmap and inspect its pixels,
 * mostly through InkOf. Expected widths are measured with the same font first, so the tests don't
 * depend on exact glyph metrics. Two tests register fonts from memory, under family names of their
 * own so that they can't be confused with installed ones.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <string>
#include <iterator>
#include <limits>
#include <vector>

namespace platform::text {
namespace {

// The system fonts the tests lean on; scripts/packages.txt installs both.
constexpr char kLatinFamily[] = "DejaVu Sans";
// Used by the tests that wrap Han text, so that the characters they measure come from one font and
// not from the per-character fallback.
constexpr char kCjkFamily[] = "WenQuanYi Micro Hei";

struct Sample {
    const char* locale;
    const char* text;
};

// One line of each locale's script, as the setup's own texts read.
const Sample kSamples[] = {
    {"zhCN", "正在检查版本，请稍候"},
    {"zhTW", "正在檢查版本，請稍候"},
    {"koKR", "버전을 확인하는 중입니다"},
    {"ruRU", "Проверка версии, подождите"},
    {"plPL", "Sprawdzanie wersji, proszę czekać: żółć"},
    {"deDE", "Version wird geprüft, bitte warten: Größe"},
};

// The box around the lit pixels, both ends inclusive. The minimums start huge and the maximums at
// -1, so the first lit pixel sets all four; a blank bitmap keeps those start values.
struct Ink {
    int count = 0, minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

// Reads one byte of each four-byte pixel. That is enough because the text is white on black, so
// its coverage goes into the three colour bytes alike.
Ink InkOf(const gfx::Bitmap& bitmap) {
    Ink ink;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (bitmap.Row(y)[x * 4] != 0) {
                ++ink.count;
                ink.minX = std::min(ink.minX, x);
                ink.maxX = std::max(ink.maxX, x);
                ink.minY = std::min(ink.minY, y);
                ink.maxY = std::max(ink.maxY, y);
            }
    return ink;
}

// The Latin font has no Han or Hangul glyphs, so the Chinese and Korean samples also exercise the
// fallback fonts.
TEST(Text, EveryLocaleSampleHasRealGlyphsAndItsInkInsideTheRectangle) {
    const auto font = OpenFont(kLatinFamily, 16);
    ASSERT_TRUE(font);
    const gfx::Rect rect = {20, 10, 200, 120};
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.locale);
        const std::u32string text = DecodeUtf8(sample.text);
        for (char32_t c : text) EXPECT_TRUE(CanDraw(*font, c)) << "U+" << std::hex << int(c);
        gfx::Bitmap bitmap(240, 160);
        // With kNoClip, a line laid out too wide would leave ink beyond the rectangle; clipping
        // would hide that mistake. The bitmap extends past the rectangle on each side to catch it.
        DrawText(&bitmap, text, *font, rect, kWordBreak | kNoClip);
        const Ink ink = InkOf(bitmap);
        // This has to come with the bounds below: a blank bitmap would pass all four of them, with
        // its minimums at 1 << 30 and its maximums at -1.
        EXPECT_GT(ink.count, 100);
        EXPECT_GE(ink.minX, rect.x);
        EXPECT_GE(ink.minY, rect.y);
        EXPECT_LT(ink.maxX, rect.x + rect.w);
        EXPECT_LT(ink.maxY, rect.y + rect.h);
    }
}

TEST(Text, HanTextBreaksBetweenCharacters) {
    const auto font = OpenFont(kCjkFamily, 16);
    ASSERT_TRUE(font);
    const std::u32string text = DecodeUtf8("正在检查版本请稍候正在下载安装程序");
    const gfx::Rect oneLine =
        DrawText(nullptr, text, *font, {0, 0, 10000, 100}, kWordBreak | kCalcRect);
    ASSERT_EQ(oneLine.h, LineHeight(*font));
    // Just over a third of the full width, so two lines can't hold the text. If the 17 characters
    // advance 16 pixels each, the line is 272 wide and the limit is 91: five characters fit a
    // line, which makes four lines.
    const gfx::Rect narrow = {0, 0, oneLine.w / 3 + 1, 1000};
    const gfx::Rect wrapped = DrawText(nullptr, text, *font, narrow, kWordBreak | kCalcRect);
    EXPECT_LE(wrapped.w, narrow.w);
    EXPECT_GE(wrapped.h, 3 * LineHeight(*font));
    // Without word breaks it stays one line however narrow the rectangle.
    EXPECT_EQ(DrawText(nullptr, text, *font, narrow, kCalcRect).h, LineHeight(*font));
}

TEST(Text, PunctuationStaysWithItsCharacter) {
    const auto font = OpenFont(kCjkFamily, 16);
    ASSERT_TRUE(font);
    const int two = DrawText(nullptr, U"设置", *font, {0, 0, 1000, 100}, kCalcRect).w;
    // "设置" fits a line, the closing quote after it does not: the quote takes its character
    // along to the next line instead of starting it alone.
    const gfx::Rect rect = {0, 0, two + 2, 1000};
    gfx::Bitmap first(200, 100), second(200, 100);
    DrawText(&first, U"设置\u201D", *font, rect, kWordBreak);
    // The explicit line feed draws the expected picture, so the test can compare whole bitmaps
    // without knowing any glyph positions.
    DrawText(&second, U"设\n置\u201D", *font, rect, kWordBreak);
    EXPECT_EQ(first.Bytes().size(), second.Bytes().size());
    EXPECT_TRUE(std::equal(first.Bytes().begin(), first.Bytes().end(), second.Bytes().begin()));
}

TEST(Text, LineBreakingFlags) {
    const auto font = OpenFont(kLatinFamily, 14);
    ASSERT_TRUE(font);
    const int line = LineHeight(*font);
    // The widths of the narrow cases derive from this word: word + 2 holds "alpha" but not "alpha
    // beta", and word alone is too narrow for "alphabetagamma".
    const int word = DrawText(nullptr, U"alpha", *font, {0, 0, 1000, 100}, kCalcRect).w;
    struct Case {
        const char* name;
        std::u32string text;
        int width;
        unsigned flags;
        int lines;
    };
    const Case cases[] = {
        {"fits", U"alpha beta", 1000, kWordBreak, 1},
        {"breaks at the space", U"alpha beta", word + 2, kWordBreak, 2},
        {"a long word is not split", U"alphabetagamma", word, kWordBreak, 1},
        {"line feed breaks", U"alpha\nbeta", 1000, kWordBreak, 2},
        {"line feed breaks without word breaks", U"alpha\nbeta\ngamma", 1000, 0, 3},
        {"single line ignores both", U"alpha\nbeta gamma", word, kSingleLine | kWordBreak, 1},
        {"empty text", U"", 100, kWordBreak, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gfx::Rect r =
            DrawText(nullptr, c.text, *font, {0, 0, c.width, 1000}, c.flags | kCalcRect);
        // The height must be an exact multiple of the line height. Empty text still counts as one
        // line, and a word too long for the rectangle overflows sideways without adding a line.
        EXPECT_EQ(r.h, c.lines * line);
    }
}

TEST(Text, PathEllipsisKeepsTheLastComponent) {
    const auto font = OpenFont(kLatinFamily, 14);
    ASSERT_TRUE(font);
    const std::u32string path = U"/home/player/Games/Kelvorn/Halvane/Installer";
    // The width of the last component behind an ellipsis, the least that a shortened path should
    // keep. The rectangle adds 40 pixels to it, which is still too narrow for the whole path.
    const int last = DrawText(nullptr, U".../Installer", *font, {0, 0, 1000, 100}, kCalcRect).w;
    const gfx::Rect rect = {0, 0, last + 40, 100};
    // Proves that the path overflows when it isn't shortened; otherwise the checks on the cut
    // version would pass without any cutting.
    EXPECT_GT(DrawText(nullptr, path, *font, rect, kSingleLine | kCalcRect).w, rect.w);
    const gfx::Rect cut =
        DrawText(nullptr, path, *font, rect, kSingleLine | kPathEllipsis | kCalcRect);
    EXPECT_LE(cut.w, rect.w);
    EXPECT_GE(cut.w, last);
}

TEST(Text, CentringAndVerticalCentring) {
    const auto font = OpenFont(kLatinFamily, 14);
    ASSERT_TRUE(font);
    const gfx::Rect rect = {0, 0, 300, 100};
    gfx::Bitmap bitmap(300, 100);
    DrawText(&bitmap, U"Centre", *font, rect, kSingleLine | kCenter | kVCenter);
    const Ink ink = InkOf(bitmap);
    // The middle of the ink is only near the middle of the rectangle, because glyphs have side
    // bearings and "Centre" has no descenders to fill the lower part of its line.
    EXPECT_NEAR((ink.minX + ink.maxX) / 2, 150, 4);
    EXPECT_NEAR((ink.minY + ink.maxY) / 2, 50, 6);
    // Vertical centring is for single lines only.
    gfx::Bitmap top(300, 100);
    // Without kSingleLine the text must stay at the top. Centred in a height of 100 its ink would
    // lie around row 50, well below the limit of 30.
    DrawText(&top, U"Centre", *font, rect, kCenter | kVCenter);
    EXPECT_LT(InkOf(top).maxY, 30);
}

TEST(Text, DrawingIsClippedToTheRectangleUnlessNoClip) {
    const auto font = OpenFont(kLatinFamily, 20);
    ASSERT_TRUE(font);
    gfx::Bitmap clipped(200, 60), free(200, 60);
    DrawText(&clipped, U"Kelvorn Halvane", *font, {10, 10, 40, 30}, kSingleLine);
    DrawText(&free, U"Kelvorn Halvane", *font, {10, 10, 40, 30}, kSingleLine | kNoClip);
    // The rectangle covers x from 10 up to but not including 50, so the last column that may be
    // lit is 49.
    EXPECT_LT(InkOf(clipped).maxX, 50);
    EXPECT_GT(InkOf(free).maxX, 50);
    gfx::Bitmap none(200, 60);
    DrawText(&none, U"Kelvorn", *font, {10, 10, 0, 30}, kSingleLine);
    EXPECT_EQ(InkOf(none).count, 0);
    // Far outside the bitmap: nothing drawn, nothing overrun.
    DrawText(&none, U"Kelvorn", *font, {1 << 30, -(1 << 30), 1 << 30, 1 << 30}, kNoClip);
    // Extreme tops and heights for the centring arithmetic: with both at kMax, the top plus half
    // the height is about 3.2 billion, beyond what an int holds.
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    DrawText(&none, U"Kelvorn", *font, {0, kMax, 10, kMax}, kSingleLine | kVCenter | kNoClip);
    DrawText(&none, U"Kelvorn", *font, {0, kMin, 10, kMin}, kSingleLine | kVCenter | kNoClip);
    // The same bitmap served the empty rectangle and the far-off ones, so a stray pixel from any
    // of these calls shows up here.
    EXPECT_EQ(InkOf(none).count, 0);
}

TEST(Text, MemoryFontsAreInstalledUnderTheirGivenFamily) {
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    // Three bytes are no font. A failed registration must also leave the family name unknown,
    // which the next check confirms.
    EXPECT_FALSE(AddMemoryFont(std::vector<uint8_t>{1, 2, 3}, "Broken"));
    EXPECT_FALSE(IsFamilyInstalled("Broken"));
    ASSERT_TRUE(AddMemoryFont(bytes, "Memory Test Face"));
    EXPECT_TRUE(IsFamilyInstalled("memory test face"));
    const auto font = OpenFont("Memory Test Face", 12);
    ASSERT_TRUE(font);
    // A non-null font alone proves little, since OpenFont substitutes for unknown families. The
    // source shows that the registered bytes were used.
    EXPECT_EQ(FontSource(*font), "memory:Memory Test Face");
    EXPECT_TRUE(CanDraw(*font, U'A'));
}

// Bitmap fonts and the bitmap strikes of outline fonts come as one bit a pixel, eight pixels a
// byte; their glyphs must be drawn as they are, from within the glyph's own rows.
TEST(Text, OneBitGlyphsAreDrawnPixelForPixel) {
    // A font with a single glyph for code 65, ten pixels wide and two high. A row of ten one-bit
    // pixels takes two bytes, the last six bits being padding: 80 40 lights pixels 0 and 9, FF C0
    // lights all ten.
    const std::string bdf =
        "STARTFONT 2.1\n"
        "FONT -zv-dots-medium-r-normal--2-20-75-75-c-100-iso10646-1\n"
        "SIZE 2 75 75\n"
        "FONTBOUNDINGBOX 10 2 0 0\n"
        "STARTPROPERTIES 3\n"
        "PIXEL_SIZE 2\n"
        "FONT_ASCENT 2\n"
        "FONT_DESCENT 0\n"
        "ENDPROPERTIES\n"
        "CHARS 1\n"
        "STARTCHAR A\n"
        "ENCODING 65\n"
        "SWIDTH 1000 0\n"
        "DWIDTH 10 0\n"
        "BBX 10 2 0 0\n"
        "BITMAP\n"
        "8040\n"  // 1000000001
        "FFC0\n"  // 1111111111
        "ENDCHAR\n"
        "ENDFONT\n";
    ASSERT_TRUE(AddMemoryFont(std::span(reinterpret_cast<const uint8_t*>(bdf.data()), bdf.size()),
                              "Dots Test Face"));
    const auto font = OpenFont("Dots Test Face", 2);
    ASSERT_TRUE(font);
    ASSERT_EQ(FontSource(*font), "memory:Dots Test Face");
    // The glyph fills columns 1 to 10 of rows 1 and 2. The rectangle also reaches column 11 and
    // row 3, so padding bits or an extra row drawn by mistake would appear instead of being
    // clipped.
    gfx::Bitmap bitmap(12, 4);
    DrawText(&bitmap, U"A", *font, {1, 1, 11, 3}, kSingleLine);
    std::string drawn;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) drawn += bitmap.Row(y)[x * 4] ? '#' : '.';
        drawn += '\n';
    }
    EXPECT_EQ(drawn,
              "............\n"
              ".#........#.\n"
              ".##########.\n"
              "............\n");
}

// The negative case assumes a machine without that Korean font.
TEST(Text, InstalledMeansAnExactFamily) {
    EXPECT_TRUE(IsFamilyInstalled(kLatinFamily));
    EXPECT_TRUE(IsFamilyInstalled("dejavu sans"));
    EXPECT_FALSE(IsFamilyInstalled("Malgun Gothic"));
    // A family that is not installed still opens, as fontconfig's substitute.
    EXPECT_TRUE(OpenFont("Malgun Gothic", 13));
}

TEST(Text, DecodeUtf8ReplacesBadSequences) {
    // One character of each UTF-8 length, from one byte to four; C3 A9, for example, gives 3 << 6
    // | 0x29 = 0xE9.
    EXPECT_EQ(DecodeUtf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), U"a\u00E9\u4E2D\U0001F600");
    EXPECT_EQ(DecodeUtf8("\xC3"), U"\uFFFD");
    // The two bytes would decode to 0x2F, a slash, which must be written as one byte. Each
    // rejected byte yields its own U+FFFD, as do the three of the surrogate below.
    EXPECT_EQ(DecodeUtf8("\xC0\xAF"), U"\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(DecodeUtf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // a surrogate
    // The literal is split because a hex escape takes in every hex digit that follows, so "\xFFb"
    // would be read as one escape.
    EXPECT_EQ(DecodeUtf8("\xFF"
                         "b"),
              U"\uFFFDb");
}

}  // namespace
}  // namespace platform::text
