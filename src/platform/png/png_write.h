#pragma once

#include <string>

#include "platform/gfx/bitmap.h"

namespace platform::png {

// Writes the premultiplied bitmap as an 8-bit RGBA PNG (alpha undone), through the safe open
// into a temporary file beside the target that then takes its name. False on any failure; the
// target is then untouched.
bool WritePng(const std::string& path, const gfx::Bitmap& bitmap);

}  // namespace platform::png
