#pragma once

#include <cstdint>

namespace Zelvarn {

// A plain bit array; bit k is bit (k mod 8) of byte k / 8. Owns its data.
struct BitArray {
    uint8_t* data = nullptr;
    int32_t bitCount = 0;
    int32_t byteCount = 0;
    uint8_t* cursor = nullptr;
    void (*freeFunction)(void*) = nullptr;

    BitArray() = default;
    BitArray(BitArray&& other) noexcept;
    BitArray& operator=(BitArray&& other) noexcept;
    BitArray(const BitArray&) = delete;
    BitArray& operator=(const BitArray&) = delete;
    ~BitArray();

    // All bits clear. A negative count or a failed allocation gives an array without data.
    static BitArray Create(int32_t bits);
    // True when bits 0..n (n + 1 bits) are all set; false when n is not below the bit count.
    static bool AllSetUpTo(int32_t n, const BitArray& array);
};

}  // namespace Zelvarn
