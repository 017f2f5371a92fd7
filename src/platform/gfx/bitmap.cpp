/*
 * Creates bitmaps, reads and writes their pixels in one vector of four bytes each, and turns
 * doubles into ints within the int range. A refused size leaves the bitmap empty with zero sides.
 * Pixel and SetPixel check nothing, so the coordinates must lie inside a bitmap that is not empty.
 */
#include "platform/gfx/bitmap.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace platform::gfx {

int TruncateToInt(double value) {
    // NaN compares false with both limits and would otherwise reach the cast.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

bool Bitmap::SizeAllowed(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    // 16384 x 4096 pixels come to exactly 256 MiB and pass; one row more is refused.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 <= kMaxBytes;
}

Bitmap::Bitmap(int width, int height, int bitsPerPixel) : bitsPerPixel_(bitsPerPixel) {
    if (!SizeAllowed(width, height)) return;
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
}

uint32_t Bitmap::Pixel(int x, int y) const {
    const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Bitmap::SetPixel(int x, int y, uint32_t argb) {
    uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
    p[0] = static_cast<uint8_t>(argb);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb >> 16);
    p[3] = static_cast<uint8_t>(argb >> 24);
}

void Bitmap::Clear() {
    if (!pixels_.empty()) std::memset(pixels_.data(), 0, pixels_.size());
}

}  // namespace platform::gfx
