#include "platform/gfx/alpha_blend.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace platform::gfx {
namespace {

// Two 8-bit channels at a time, in the 0x00FF00FF lanes of a 32-bit word.
constexpr uint32_t kLanes = 0x00FF00FF;

// Each lane times a / 255, rounded to nearest (a in 0..255).
inline uint32_t ScaleLanes(uint32_t lanes, uint32_t a) {
    uint32_t t = lanes * a + 0x00800080;
    t += (t >> 8) & kLanes;
    return (t >> 8) & kLanes;
}

// Lane-wise sum, saturated at 255 (a source that is not truly premultiplied may overflow).
inline uint32_t AddLanes(uint32_t x, uint32_t y) {
    uint32_t t = x + y;
    t |= 0x01000100 - ((t >> 8) & kLanes);
    return t & kLanes;
}

// d = s + d x (255 - alpha of s) / 255, for a source already scaled.
inline uint32_t Over(uint32_t s, uint32_t d) {
    const uint32_t keep = 255 - (s >> 24);
    const uint32_t rb = AddLanes(s & kLanes, ScaleLanes(d & kLanes, keep));
    const uint32_t ag = AddLanes((s >> 8) & kLanes, ScaleLanes((d >> 8) & kLanes, keep));
    return rb | ag << 8;
}

inline uint32_t Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Four pixels at a time in 16-bit lanes; x / 255 rounded is ((x + 128) x 257) >> 16, the same
// value as ScaleLanes gives, and packing saturates the sum as AddLanes does.
inline __m128i Div255(__m128i x) {
    return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

inline __m128i OverHalf(__m128i s, __m128i d, __m128i ca) {
    const __m128i scaled = Div255(_mm_mullo_epi16(s, ca));
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, 0xFF), 0xFF);
    const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    return _mm_add_epi16(scaled, Div255(_mm_mullo_epi16(d, keep)));
}

void BlendRow(uint8_t* d, const uint8_t* s, int count, uint32_t ca, bool perPixel) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i constant = _mm_set1_epi16(static_cast<short>(ca));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4, d += 16, s += 16) {
        __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        if (!perPixel) src = _mm_or_si128(src, opaque);
        if (ca == 255) {
            const int alphaMask =
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(src, opaque), opaque)) & 0x8888;
            if (alphaMask == 0x8888) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), src);
                continue;
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(src, opaque), zero)) == 0xFFFF)
                continue;
        }
        const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i lo =
            OverHalf(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero), constant);
        const __m128i hi =
            OverHalf(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero), constant);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(lo, hi));
    }
    for (; i < count; ++i, d += 4, s += 4) {
        uint32_t src = Load(s);
        if (!perPixel) src |= 0xFF000000u;  // the alpha byte is not read: the pixel is opaque
        if (ca == 255 && (src >> 24) == 255) {
            Store(d, src);
            continue;
        }
        const uint32_t scaled = ScaleLanes(src & kLanes, ca) | ScaleLanes((src >> 8) & kLanes, ca)
                                                                   << 8;
        Store(d, Over(scaled, Load(d)));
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
               {0, 0, source.width(), source.height()}, constantAlpha, source.bitsPerPixel() == 32);
}

}  // namespace platform::gfx
