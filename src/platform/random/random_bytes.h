#pragma once

#include <cstdint>
#include <span>

namespace platform::random {

// Fills the bytes from the system's random source; false when it cannot.
bool RandomBytes(std::span<uint8_t> bytes);

}  // namespace platform::random
