#include "platform/gfx/alpha_blend.h"

#include <algorithm>
#include <cstring>

namespace platform::gfx {
namespace {

// x / 255 rounded to nearest, for x up to 255 * 255.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint8_t Saturate(uint32_t x) {
    return static_cast<uint8_t>(x > 255 ? 255 : x);
}

void BlendRow(uint8_t* d, const uint8_t* s, int count, uint32_t ca, bool perPixel) {
    if (ca == 255 && perPixel) {
        for (int i = 0; i < count; ++i, d += 4, s += 4) {
            const uint32_t sa = s[3];
            if (sa == 255) {
                std::memcpy(d, s, 4);
            } else if (sa != 0) {
                const uint32_t keep = 255 - sa;
                for (int c = 0; c < 4; ++c) d[c] = Saturate(s[c] + Div255(d[c] * keep));
            }
        }
        return;
    }
    for (int i = 0; i < count; ++i, d += 4, s += 4) {
        uint32_t px[4];
        for (int c = 0; c < 3; ++c) px[c] = Div255(s[c] * ca);
        px[3] = perPixel ? Div255(s[3] * ca) : ca;
        const uint32_t keep = 255 - px[3];
        for (int c = 0; c < 4; ++c) d[c] = Saturate(px[c] + Div255(d[c] * keep));
    }
}

}  // namespace

void AlphaBlend(Bitmap& destination, Rect destinationRect, const Bitmap& source, Rect sourceRect,
                uint8_t constantAlpha, bool perPixelAlpha) {
    if (destination.empty() || source.empty() || constantAlpha == 0) return;
    // 64-bit arithmetic: the rectangles may come from anywhere in the int range.
    int64_t dx = destinationRect.x, dy = destinationRect.y;
    int64_t sx = sourceRect.x, sy = sourceRect.y;
    int64_t w = std::min<int64_t>(destinationRect.w, sourceRect.w);
    int64_t h = std::min<int64_t>(destinationRect.h, sourceRect.h);
    if (w <= 0 || h <= 0) return;
    const int64_t leftCut = std::max<int64_t>({0, -dx, -sx});
    const int64_t topCut = std::max<int64_t>({0, -dy, -sy});
    dx += leftCut;
    sx += leftCut;
    w -= leftCut;
    dy += topCut;
    sy += topCut;
    h -= topCut;
    w = std::min({w, destination.width() - dx, source.width() - sx});
    h = std::min({h, destination.height() - dy, source.height() - sy});
    if (w <= 0 || h <= 0) return;
    for (int64_t row = 0; row < h; ++row) {
        uint8_t* d = destination.Row(static_cast<int>(dy + row)) + dx * 4;
        const uint8_t* s = source.Row(static_cast<int>(sy + row)) + sx * 4;
        BlendRow(d, s, static_cast<int>(w), constantAlpha, perPixelAlpha);
    }
}

void DrawBitmap(Bitmap& destination, int x, int y, const Bitmap& source, uint8_t constantAlpha) {
    AlphaBlend(destination, {x, y, source.width(), source.height()}, source,
               {0, 0, source.width(), source.height()}, constantAlpha,
               source.bitsPerPixel() == 32);
}

}  // namespace platform::gfx
