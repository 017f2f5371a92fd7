#pragma once

#include <string_view>

#include "platform/gfx/bitmap.h"
#include "ui/png_loader.h"

namespace ui {

// The picture of the "PNG" resource of that name (names ignore case), decoded once. A resource
// that does not decode is remembered as none; a missing one is looked up again next time.
Picture GetImage(std::string_view name);

// Forgets every cached picture (tests).
void ResetImageCache();

// Source-over of a part of the picture at a rectangle, with the constant alpha and the
// picture's own alpha; coordinates are truncated to integers and clipped.
void DrawImage(platform::gfx::Bitmap& target, const Picture& picture, float x, float y, float width,
               float height, float sourceX, float sourceY, float sourceWidth, float sourceHeight,
               uint8_t constantAlpha);

}  // namespace ui
