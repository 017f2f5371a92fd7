#pragma once

#include <cstdint>
#include <memory>

namespace Zelvarn::Patch {

// A 32-bit sign-and-magnitude value: bit 31 the sign, the low 31 bits the magnitude.
int64_t ReadSignMagnitude(const uint8_t* bytes);

// Applies a BSDIFF40 body: the header's 8-byte fields and the control triples hold 4-byte
// sign-and-magnitude values, and the control, diff and extra blocks are stored as they are.
// Succeeds only when the target is filled and all three blocks are consumed exactly.
bool ApplyBsdiffBody(const uint8_t* body, uint64_t bodyLength, uint8_t* target,
                     uint64_t targetLength, const uint8_t* source, uint64_t sourceLength);

struct FreeMemory {
    void operator()(uint8_t* p) const;
};
using UnpackedBody = std::unique_ptr<uint8_t, FreeMemory>;

// Unpacks "BSD0" zero-run packing (controls after the stored size): bit 7 set, (c & 0x7F) + 1
// literals follow; clear, (c & 0x7F) + 1 zeros. Bytes the input does not reach are zero.
// Null when unpackedSize is 0, more than 128 bytes per packed byte (no input gives that), or
// the buffer cannot be allocated.
UnpackedBody UnpackBsd0(const uint8_t* packed, uint64_t packedLength, uint32_t unpackedSize);

}  // namespace Zelvarn::Patch
