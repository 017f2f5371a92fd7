#pragma once

#include <span>

#include "platform/resources/resources.h"

namespace platform::resources {

// Defined in the source that the build generates from resources/.
std::span<const BuiltInEntry> GeneratedEntries();

}  // namespace platform::resources
