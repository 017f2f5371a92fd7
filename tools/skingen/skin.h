#pragma once

#include <string>
#include <vector>

#include "platform/gfx/bitmap.h"

namespace skingen {

struct Art {
    std::string name;  // the PNG resource's file name
    platform::gfx::Bitmap bitmap;
};

// Every picture of the setup window's skin.
std::vector<Art> DrawSkin();

}  // namespace skingen
