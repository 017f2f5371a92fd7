/*
 * Exercises font lookup, layout flags, drawing and locale fonts against the platform's text and
 * bitmap code. The drawing tests render into new bitmaps and read the pixels back, through Look or
 * by scanning a row. The font cache and the scratch bitmap outlive each test, so no test may count
 * on finding them empty. The face in kFace has to be available, or the tests that draw with it
 * stop at their ASSERT.
 */
#include "ui/text_draw.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ui {
namespace {

namespace text = platform::text;
using platform::gfx::Bitmap;

constexpr char kFace[] = "DejaVu Sans";

TEST(FontKey, IsFaceSizeAndWeight) {
    EXPECT_EQ(FontKey("Malgun Gothic", 13), "Malgun Gothic-13.000000-normal");
    EXPECT_EQ(FontKey("Malgun Gothic", -13), "Malgun Gothic-13.000000-normal");
    EXPECT_EQ(FontKey("Zelvarn", 12.5), "Zelvarn-12.500000-normal");
}

TEST(GetFont, CreatesOneFontPerFaceAndSize) {
    // Comparing handles compares the font objects they point to, so equality shows that the cache
    // answered and no second font was opened.
    const FontHandle first = GetFont(kFace, 13);
    ASSERT_TRUE(first);
    EXPECT_EQ(GetFont(kFace, 13), first);
    EXPECT_EQ(GetFont(kFace, -13), first);
    EXPECT_NE(GetFont(kFace, 14), first);
}

TEST(LayoutToDrawTextFlags, MapsTheFirstFourBits) {
    struct Case {
        unsigned layout, base, flags;
    };
    // Layout 15 sets all four bits and has to keep the base's kWordBreak; 16 and 32 lie above the
    // fourth bit and must add nothing.
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, text::kSingleLine},
        {2, 0, text::kCenter},
        {4, 0, text::kVCenter},
        {8, 0, text::kPathEllipsis},
        {15, text::kWordBreak,
         text::kWordBreak | text::kSingleLine | text::kCenter | text::kVCenter |
             text::kPathEllipsis},
        {16 | 32 | 1, 0, text::kSingleLine},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LayoutToDrawTextFlags(c.layout, c.base), c.flags) << c.layout;
}

// What a draw left on a bitmap that held only zeros before it.
struct Seen {
    uint8_t maxAlpha = 0;
    std::set<uint32_t> opaque;  // pixels of full coverage
    // Pixels that are not 0, whatever their alpha.
    int count = 0;
};

// Reads pixels as 0xAARRGGBB. Those still 0 are skipped as untouched, so an empty target gives a
// count of 0.
Seen Look(const Bitmap& bitmap) {
    Seen seen;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            const uint32_t p = bitmap.Pixel(x, y);
            if (p == 0) continue;
            ++seen.count;
            seen.maxAlpha = std::max<uint8_t>(seen.maxAlpha, static_cast<uint8_t>(p >> 24));
            if ((p >> 24) == 0xFF) seen.opaque.insert(p);
        }
    return seen;
}

TEST(DrawTextIntoDib, ColoursTheCoverageAndScalesByTheColoursAlpha) {
    const FontHandle font = GetFont(kFace, 24);
    ASSERT_TRUE(font);
    Bitmap red(200, 40);
    DrawTextIntoDib(red, U"HIL", *font, {1, 0, 0, 1}, {0, 0, 200, 40}, 0);
    const Seen full = Look(red);
    // The set must hold exactly this value, so the check also fails when no pixel is fully covered
    // or when two opaque pixels differ.
    EXPECT_EQ(full.opaque, std::set<uint32_t>{0xFFFE0000});  // (255 x 255) >> 8 = 254
    Bitmap faded(200, 40);
    DrawTextIntoDib(faded, U"HIL", *font, {1, 1, 1, 0.7f}, {0, 0, 200, 40}, 0);
    // 0.7 x 255 is about 178.5 and is truncated to 178; a fully covered pixel ends with just that
    // alpha.
    EXPECT_EQ(Look(faded).maxAlpha, 178);
}

// Only the rectangle's corner of the shared scratch bitmap is cleared and converted: what an
// earlier, larger text left beyond it never shows.
TEST(DrawTextIntoDib, ALargerEarlierTextLeavesNothingBehind) {
    const FontHandle font = GetFont(kFace, 16);
    ASSERT_TRUE(font);
    // The large draw grows the shared scratch to at least 400 x 200 and leaves its glyphs there;
    // the second "ok" then uses only the 60 x 30 corner.
    Bitmap fresh(120, 60), reused(120, 60), large(400, 200);
    DrawTextIntoDib(fresh, U"ok", *font, {1, 1, 1, 1}, {5, 5, 60, 30}, 0);
    DrawTextIntoDib(large, U"WWWWWWWWWWWW WWWWWWWWWW WWWWWWWW", *font, {1, 1, 1, 1},
                    {0, 0, 400, 200}, 0);
    DrawTextIntoDib(reused, U"ok", *font, {1, 1, 1, 1}, {5, 5, 60, 30}, 0);
    EXPECT_TRUE(std::equal(fresh.Bytes().begin(), fresh.Bytes().end(), reused.Bytes().begin()));
}

TEST(DrawTextIntoDib, AnEmptyRectangleDrawsNothing) {
    const FontHandle font = GetFont(kFace, 14);
    ASSERT_TRUE(font);
    Bitmap target(50, 50);
    // A zero width, a height of 0.9 that truncates to 0, a negative width and a size far beyond
    // the range of int.
    for (RectF rect : {RectF{0, 0, 0, 20}, RectF{0, 0, 20, 0.9f}, RectF{0, 0, -5, 20},
                       RectF{0, 0, 1e30f, 1e30f}})
        DrawTextIntoDib(target, U"Text", *font, {1, 1, 1, 1}, rect, 0);
    EXPECT_EQ(Look(target).count, 0);
}

TEST(DrawTextIntoDib, TheIconFollowsTheEndOfTheText) {
    const FontHandle font = GetFont(kFace, 14);
    ASSERT_TRUE(font);
    auto icon = std::make_shared<Bitmap>(3, 3);
    // The icon is opaque green and the text blue, so a pixel of pure green can only come from the
    // icon.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) icon->SetPixel(x, y, 0xFF00FF00);
    const RectF rect = {10, 5, 200, 30};
    const RectF box = {2, 4, 3, 3};
    // Measured with the flags that layout 0 leads to; the centred case relies on centring not
    // changing the width.
    const int textWidth =
        text::DrawText(nullptr, U"Help", *font, {0, 0, 200, 30}, text::kWordBreak | text::kCalcRect)
            .w;
    struct Case {
        unsigned layout;
        int x;
    };
    // The sum is rect.x 10, box.x 2 and the end of the text. For a text 30 wide that is 42 when
    // left aligned and 12 + (30 + 200) / 2 = 127 when centred.
    for (const Case c : {Case{0, 10 + 2 + textWidth}, Case{2, 10 + 2 + (textWidth + 200) / 2}}) {
        Bitmap target(300, 50);
        DrawTextIntoDib(target, U"Help", *font, {0, 0, 1, 1}, rect, c.layout, icon, box);
        int minX = -1;
        // Row 9 is the icon's top row, rect.y 5 plus box.y 4. The scan ends at the first green
        // pixel and leaves -1 when there is none.
        for (int x = 0; x < 300 && minX < 0; ++x)
            if (target.Pixel(x, 9) == 0xFF00FF00) minX = x;
        EXPECT_EQ(minX, c.x) << "layout " << c.layout;
    }
}

// The last case asks the real system, so it holds only where WenQuanYi Micro Hei is installed and
// the zhCN families listed before it are not.
TEST(ChooseLocaleFontFace, TakesTheFirstInstalledCandidate) {
    // Makes a check that knows just the given families. The inner lambda copies the set, since it
    // is used after this one has returned.
    auto only = [](std::set<std::string> installed) {
        return [installed](std::string_view family) {
            return installed.count(std::string(family)) > 0;
        };
    };
    EXPECT_EQ(ChooseLocaleFontFace("koKR", only({"Malgun Gothic"})), "Malgun Gothic");
    // The tag matches in capitals, and with both families installed the order of the list decides.
    EXPECT_EQ(ChooseLocaleFontFace("KOKR", only({"맑은 고딕", "Malgun Gothic"})), "맑은 고딕");
    EXPECT_EQ(ChooseLocaleFontFace("zhTW", only({"Microsoft JhengHei", "Noto Sans CJK TC"})),
              "Microsoft JhengHei");
    EXPECT_EQ(ChooseLocaleFontFace("zhCN", only({"Noto Sans CJK SC", "WenQuanYi Micro Hei"})),
              "Noto Sans CJK SC");
    EXPECT_EQ(ChooseLocaleFontFace("zhCN", only({})), "");
    EXPECT_EQ(ChooseLocaleFontFace("enUS", only({"Malgun Gothic", "WenQuanYi Micro Hei"})), "");
    // This system has the CJK package the install script lists.
    EXPECT_EQ(ChooseLocaleFontFace("zhcn"), "WenQuanYi Micro Hei");
}

TEST(EmbeddedFont, IsRegisteredUnderItsFamilyAndCoversLatinAndCjk) {
    ASSERT_GT(EmbeddedFontBytes().size(), 1000u);
    ASSERT_TRUE(RegisterEmbeddedFont());
    EXPECT_TRUE(RegisterEmbeddedFont());
    EXPECT_TRUE(text::IsFamilyInstalled("Zelvarn"));
    // Holds only while nothing earlier in the process has called SetDefaultFace.
    EXPECT_EQ(DefaultFace(), "Zelvarn");
    const FontHandle font = GetFont("Zelvarn", 13);
    ASSERT_TRUE(font);
    EXPECT_EQ(text::FontSource(*font), "memory:Zelvarn");
    // The loop over the literal also visits its terminating zero, which c == 0 lets pass.
    for (char32_t c : U"Aé中한") EXPECT_TRUE(c == 0 || text::CanDraw(*font, c));
}

}  // namespace
}  // namespace ui
