#pragma once

#include <cstdint>

#include "platform/gfx/bitmap.h"

namespace platform::gfx {

// Source-over of a premultiplied source onto a premultiplied destination, as AlphaBlend with
// AC_SRC_OVER does it: the source is scaled by the constant alpha, and with per-pixel alpha the
// destination keeps (255 - the scaled source alpha) of itself, else (255 - constant alpha).
// The two rectangles are drawn 1:1 (the smaller of the two sizes), and the area is clipped to
// both bitmaps, so any rectangle is safe: partly or wholly outside, negative or empty.
void AlphaBlend(Bitmap& destination, Rect destinationRect, const Bitmap& source, Rect sourceRect,
                uint8_t constantAlpha, bool perPixelAlpha);

// The whole source at (x, y), with per-pixel alpha when the source has 32 bits.
void DrawBitmap(Bitmap& destination, int x, int y, const Bitmap& source, uint8_t constantAlpha);

}  // namespace platform::gfx
