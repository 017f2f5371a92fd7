#pragma once

#include <cstddef>
#include <cstdint>

namespace Zelvarn {

uint32_t Fnv1a32(const void* bytes, size_t length);
uint64_t Fnv1a64(const void* bytes, size_t length);
// Fnv1a64 over the bytes upper-cased by the C locale's rules (only 'a'-'z' change).
uint64_t Fnv1a64NoCase(const void* bytes, size_t length);

}  // namespace Zelvarn
