#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Software bitmaps for the window's drawing: 32-bit premultiplied BGRA rows, top-down, with no
// padding. A 24-bit picture is kept in the same layout with alpha 255; its bit count only says
// what it was made from.
namespace platform::gfx {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const Rect&) const = default;
};

// A float coordinate as an int, truncated toward zero; NaN gives 0 and values beyond the int
// range give its ends, so a bad layout value never becomes undefined behaviour.
int TruncateToInt(double value);

class Bitmap {
  public:
    // The largest bitmap made: 16384 pixels a side and 256 MiB of pixels.
    static constexpr int kMaxSide = 16384;
    static constexpr uint64_t kMaxBytes = 256ull << 20;

    Bitmap() = default;
    // A cleared bitmap; a size outside the limits (or not positive) gives an empty bitmap.
    Bitmap(int width, int height, int bitsPerPixel = 32);

    static bool SizeAllowed(int width, int height);

    bool empty() const { return pixels_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    size_t stride() const { return static_cast<size_t>(width_) * 4; }

    uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride(); }
    std::span<uint8_t> Bytes() { return pixels_; }
    std::span<const uint8_t> Bytes() const { return pixels_; }

    // The pixel as 0xAARRGGBB (the little-endian reading of its B, G, R, A bytes).
    uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, uint32_t argb);

    // Every byte to zero.
    void Clear();

  private:
    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 32;
    std::vector<uint8_t> pixels_;
};

}  // namespace platform::gfx
