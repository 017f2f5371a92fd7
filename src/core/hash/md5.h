#pragma once

#include <cstddef>
#include <cstdint>

namespace Zelvarn {

struct MD5Context {
    uint32_t count[2];  // message length in bits, low word first
    uint32_t state[4];
    uint8_t buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, size_t length);
// Pads, appends the bit count and writes the digest; the context is spent afterwards.
void MD5Final(MD5Context* context, uint8_t out[16]);
// The one-shot form takes its output first.
void MD5(uint8_t out[16], const void* bytes, size_t length);
// The block function over one 64-byte block.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

}  // namespace Zelvarn
