#include "platform/gfx/alpha_blend.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdlib>
#include <limits>

namespace platform::gfx {
namespace {

struct BlendCase {
    uint32_t source;       // premultiplied 0xAARRGGBB
    uint32_t destination;  // premultiplied 0xAARRGGBB
    uint8_t constantAlpha;
    bool perPixelAlpha;
};

// pixman's OVER with a solid mask of the constant alpha; without per-pixel alpha the source
// is read as x8r8g8b8, which is what AlphaBlend does without AC_SRC_ALPHA.
uint32_t PixmanOver(const BlendCase& c) {
    uint32_t src = c.source, dst = c.destination;
    pixman_image_t* s = pixman_image_create_bits(
        c.perPixelAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, 1, 1, &src, 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &dst, 4);
    const pixman_color_t maskColor = {0, 0, 0, static_cast<uint16_t>(c.constantAlpha * 257)};
    pixman_image_t* m = pixman_image_create_solid_fill(&maskColor);
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, 1, 1);
    pixman_image_unref(s);
    pixman_image_unref(m);
    pixman_image_unref(d);
    return dst;
}

TEST(AlphaBlend, MatchesPixmanOverWithinOnePerChannel) {
    const BlendCase cases[] = {
        {0xFF102030, 0xFFC0B0A0, 255, true},   // opaque source replaces
        {0x00000000, 0xFFC0B0A0, 255, true},   // transparent source keeps
        {0x80402010, 0xFFFFFFFF, 255, true},   // half alpha over white
        {0x80402010, 0x00000000, 255, true},   // over nothing
        {0x80402010, 0x80808080, 128, true},   // both halves
        {0xFF102030, 0xFFC0B0A0, 178, true},   // constant alpha only
        {0xFF102030, 0xFFC0B0A0, 1, true},     // nearly invisible
        {0x01010101, 0xFEFEFEFE, 255, true},   // rounding at the low end
        {0xFEFEFEFE, 0x01010101, 254, true},   // rounding at the high end
        {0x7F7F7F7F, 0xFF000000, 200, false},  // no per-pixel alpha: the constant alone
        {0x00FFFFFF, 0xFF000000, 255, false},  // alpha byte ignored without per-pixel alpha
        {0x40302010, 0x20202020, 64, false},  {0xC0C0C0C0, 0x40404040, 90, true},
    };
    // Five pixels a case: four go through the wide kernel, one through the single-pixel one.
    constexpr int kRow = 5;
    for (const BlendCase& c : cases) {
        Bitmap source(kRow, 1), destination(kRow, 1);
        for (int x = 0; x < kRow; ++x) {
            source.SetPixel(x, 0, c.source);
            destination.SetPixel(x, 0, c.destination);
        }
        AlphaBlend(destination, {0, 0, kRow, 1}, source, {0, 0, kRow, 1}, c.constantAlpha,
                   c.perPixelAlpha);
        const uint32_t peer = PixmanOver(c);
        for (int x = 0; x < kRow; ++x) {
            const uint32_t ours = destination.Pixel(x, 0);
            for (int shift = 0; shift < 32; shift += 8) {
                const int a = static_cast<int>((ours >> shift) & 0xFF);
                const int b = static_cast<int>((peer >> shift) & 0xFF);
                EXPECT_LE(std::abs(a - b), 1)
                    << std::hex << "source " << c.source << " destination " << c.destination
                    << " alpha " << std::dec << int(c.constantAlpha) << ": ours " << std::hex
                    << ours << " pixman " << peer << " at " << std::dec << x;
            }
        }
    }
}

// Opaque, transparent and partial pixels side by side, so that the wide kernel's shortcuts for
// four opaque or four transparent pixels do not apply to a mixed group.
TEST(AlphaBlend, MixedGroupsMatchPixman) {
    const uint32_t sources[] = {0xFF112233, 0x00000000, 0x80402010, 0xFFFFFFFF, 0x00000000,
                                0x00000000, 0x00000000, 0x00000000, 0xFF000000, 0xFF000000,
                                0xFF000000, 0xFF000000, 0x40404040};
    constexpr int kCount = 13;
    for (bool perPixel : {true, false})
        for (uint8_t alpha : {uint8_t{255}, uint8_t{100}}) {
            Bitmap source(kCount, 1), destination(kCount, 1);
            for (int x = 0; x < kCount; ++x) {
                source.SetPixel(x, 0, sources[x]);
                destination.SetPixel(x, 0, 0xC0806040);
            }
            AlphaBlend(destination, {0, 0, kCount, 1}, source, {0, 0, kCount, 1}, alpha, perPixel);
            for (int x = 0; x < kCount; ++x) {
                const uint32_t peer = PixmanOver({sources[x], 0xC0806040, alpha, perPixel});
                const uint32_t ours = destination.Pixel(x, 0);
                for (int shift = 0; shift < 32; shift += 8)
                    EXPECT_LE(std::abs(int((ours >> shift) & 0xFF) - int((peer >> shift) & 0xFF)),
                              1)
                        << "pixel " << x << " alpha " << int(alpha) << " per-pixel " << perPixel;
            }
        }
}

TEST(AlphaBlend, ZeroConstantAlphaLeavesTheDestination) {
    Bitmap source(2, 2), destination(2, 2);
    source.SetPixel(0, 0, 0xFFFFFFFF);
    destination.SetPixel(0, 0, 0xFF123456);
    AlphaBlend(destination, {0, 0, 2, 2}, source, {0, 0, 2, 2}, 0, true);
    EXPECT_EQ(destination.Pixel(0, 0), 0xFF123456u);
}

// A 3x3 opaque source (pixel value = its position) onto a 4x4 destination of a marker colour:
// the cells that change must be exactly the clipped overlap.
TEST(AlphaBlend, EveryRectangleIsClippedToBothBitmaps) {
    constexpr uint32_t kMarker = 0xFF0000FF;
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct ClipCase {
        const char* name;
        Rect destination;
        Rect source;
        Rect changed;            // the destination cells expected to change
        int sourceX0, sourceY0;  // the source cell that lands on changed.x, changed.y
    };
    const ClipCase cases[] = {
        {"inside", {1, 1, 3, 3}, {0, 0, 3, 3}, {1, 1, 3, 3}, 0, 0},
        {"left and top outside", {-1, -2, 3, 3}, {0, 0, 3, 3}, {0, 0, 2, 1}, 1, 2},
        {"right and bottom outside", {2, 3, 3, 3}, {0, 0, 3, 3}, {2, 3, 2, 1}, 0, 0},
        {"source rectangle beyond the source", {0, 0, 4, 4}, {1, 1, 4, 4}, {0, 0, 2, 2}, 1, 1},
        {"negative source origin", {0, 0, 3, 3}, {-1, 0, 3, 3}, {1, 0, 2, 3}, 0, 0},
        {"wholly right of the destination", {4, 0, 3, 3}, {0, 0, 3, 3}, {0, 0, 0, 0}, 0, 0},
        {"wholly above the destination", {0, -3, 3, 3}, {0, 0, 3, 3}, {0, 0, 0, 0}, 0, 0},
        {"source wholly outside", {0, 0, 3, 3}, {3, 3, 3, 3}, {0, 0, 0, 0}, 0, 0},
        {"negative size", {0, 0, -3, 3}, {0, 0, 3, 3}, {0, 0, 0, 0}, 0, 0},
        {"huge size", {0, 0, kMax, kMax}, {0, 0, kMax, kMax}, {0, 0, 3, 3}, 0, 0},
        {"far away", {kMin, kMin, kMax, kMax}, {0, 0, 3, 3}, {0, 0, 0, 0}, 0, 0},
        {"near the int limit", {kMax - 1, 0, 3, 3}, {0, 0, 3, 3}, {0, 0, 0, 0}, 0, 0},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap source(3, 3), destination(4, 4);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) source.SetPixel(x, y, 0xFF000000u | (y << 8) | x);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) destination.SetPixel(x, y, kMarker);
        AlphaBlend(destination, c.destination, source, c.source, 255, true);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool inside = x >= c.changed.x && x < c.changed.x + c.changed.w &&
                                    y >= c.changed.y && y < c.changed.y + c.changed.h;
                const uint32_t want = inside ? 0xFF000000u | ((y - c.changed.y + c.sourceY0) << 8) |
                                                   (x - c.changed.x + c.sourceX0)
                                             : kMarker;
                EXPECT_EQ(destination.Pixel(x, y), want) << "at " << x << "," << y;
            }
    }
}

TEST(AlphaBlend, DrawBitmapUsesPerPixelAlphaOnlyForThirtyTwoBits) {
    Bitmap picture32(1, 1, 32), picture24(1, 1, 24);
    picture32.SetPixel(0, 0, 0x00000000);
    picture24.SetPixel(0, 0, 0x00000000);  // a 24-bit picture's alpha byte is not read
    Bitmap a(1, 1), b(1, 1);
    a.SetPixel(0, 0, 0xFFFFFFFF);
    b.SetPixel(0, 0, 0xFFFFFFFF);
    DrawBitmap(a, 0, 0, picture32, 255);
    DrawBitmap(b, 0, 0, picture24, 255);
    EXPECT_EQ(a.Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(0, 0), 0xFF000000u);  // read as opaque black
}

TEST(Bitmap, SizesOutsideTheLimitsGiveAnEmptyBitmap) {
    EXPECT_TRUE(Bitmap(0, 5).empty());
    EXPECT_TRUE(Bitmap(-1, 5).empty());
    EXPECT_TRUE(Bitmap(Bitmap::kMaxSide + 1, 1).empty());
    EXPECT_TRUE(Bitmap(Bitmap::kMaxSide, Bitmap::kMaxSide).empty());  // 1 GiB of pixels
    EXPECT_FALSE(Bitmap(738, 468).empty());
}

TEST(Bitmap, TruncateToIntKeepsBadValuesInRange) {
    EXPECT_EQ(TruncateToInt(12.9), 12);
    EXPECT_EQ(TruncateToInt(-12.9), -12);
    EXPECT_EQ(TruncateToInt(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(TruncateToInt(1e308), std::numeric_limits<int>::max());
    EXPECT_EQ(TruncateToInt(-1e308), std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace platform::gfx
