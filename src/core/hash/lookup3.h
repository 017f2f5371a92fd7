#pragma once

#include <cstddef>
#include <cstdint>

namespace Zelvarn {

// Bob Jenkins' hashlittle2: *primary and *secondary are the seeds on entry and the two
// 32-bit results on return. The result does not depend on the alignment of bytes.
void HashLittle2(const void* bytes, size_t length, uint32_t* primary, uint32_t* secondary);

// HashLittle2 seeded with primary 2 and secondary 1; secondary in the high half.
uint64_t Lookup3Hash64(const void* bytes, size_t length);

}  // namespace Zelvarn
