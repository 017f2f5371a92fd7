/*
 * Creates, moves and frees a block of bits and tests whether its leading bits are all set. The
 * block travels with the function that frees it, so exactly one array releases it.
 */
#include "core/hash/bit_array.h"

#include <cstring>
#include <utility>

#include "core/memory/memory.h"

namespace Zelvarn {

// The cursor points into the block and must move with it; the emptied source then frees nothing.
BitArray::BitArray(BitArray&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      bitCount(std::exchange(other.bitCount, 0)),
      byteCount(std::exchange(other.byteCount, 0)),
      cursor(std::exchange(other.cursor, nullptr)),
      freeFunction(std::exchange(other.freeFunction, nullptr)) {}

BitArray& BitArray::operator=(BitArray&& other) noexcept {
    // Without this test a self-move would free the block and go on using it.
    if (this != &other) {
        if (data && freeFunction) freeFunction(data);
        data = std::exchange(other.data, nullptr);
        bitCount = std::exchange(other.bitCount, 0);
        byteCount = std::exchange(other.byteCount, 0);
        cursor = std::exchange(other.cursor, nullptr);
        freeFunction = std::exchange(other.freeFunction, nullptr);
    }
    return *this;
}

BitArray::~BitArray() {
    if (data && freeFunction) freeFunction(data);
}

BitArray BitArray::Create(int32_t bits) {
    BitArray array;
    if (bits < 0) return array;
    // Widened so that adding 7 cannot overflow near the largest count; 70 bits give 77 / 8 = 9
    // bytes.
    const int32_t bytes = static_cast<int32_t>((int64_t{bits} + 7) / 8);
    void* block = nullptr;
    // One byte at least, so an empty array still has data to point at.
    Memory::Allocate(bytes > 0 ? bytes : 1, Memory::kZeroFill, &block, "BitArray");
    if (!block) return array;
    array.data = static_cast<uint8_t*>(block);
    array.bitCount = bits;
    array.byteCount = bytes;
    array.cursor = array.data;
    array.freeFunction = &Memory::Free;
    return array;
}

bool BitArray::AllSetUpTo(int32_t n, const BitArray& array) {
    if (n < 0) return true;
    if (!array.data || n >= array.bitCount) return false;

    const uint8_t* p = array.data;
    // For n = 69 there are 70 bits: one word of 64, no whole byte, then 6 bits under the mask
    // 0x3F.
    size_t remaining = static_cast<size_t>(n) + 1;  // bits still to test
    for (; remaining >= 64; remaining -= 64, p += 8) {
        uint64_t word;
        // memcpy because p need not be aligned for a 64-bit read; byte order does not matter when
        // comparing with all ones.
        std::memcpy(&word, p, 8);
        if (word != ~uint64_t{0}) return false;
    }
    for (; remaining >= 8; remaining -= 8, ++p) {
        if (*p != 0xFF) return false;
    }
    // Must come before *p is read: with 8 bits and n = 7, p is already past the block.
    if (remaining == 0) return true;
    const uint8_t mask = static_cast<uint8_t>((1u << remaining) - 1);
    return (*p & mask) == mask;
}

}  // namespace Zelvarn
