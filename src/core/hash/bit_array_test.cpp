#include "core/hash/bit_array.h"

#include <gtest/gtest.h>

#include "core/memory/memory.h"

namespace Zelvarn {
namespace {

void SetBit(BitArray& array, int k) {
    array.data[k / 8] |= uint8_t(1u << (k % 8));
}
void ClearBit(BitArray& array, int k) {
    array.data[k / 8] &= uint8_t(~(1u << (k % 8)));
}

TEST(BitArray, CreateGivesClearBitsAndTheFields) {
    BitArray array = BitArray::Create(70);
    ASSERT_NE(array.data, nullptr);
    EXPECT_EQ(array.bitCount, 70);
    EXPECT_EQ(array.byteCount, 9);
    EXPECT_EQ(array.cursor, array.data);
    EXPECT_EQ(array.freeFunction, &Memory::Free);
    for (int i = 0; i < array.byteCount; ++i) EXPECT_EQ(array.data[i], 0) << i;
    EXPECT_EQ(BitArray::Create(-1).data, nullptr);
}

TEST(BitArray, AllSetUpToCoversWordsBytesAndTheLastPartialByte) {
    BitArray array = BitArray::Create(200);
    ASSERT_NE(array.data, nullptr);
    for (int k = 0; k < 200; ++k) SetBit(array, k);
    // One clear bit, then every n on both sides of it; n takes in n itself.
    for (int clear : {0, 7, 8, 63, 64, 65, 127, 128, 135, 199}) {
        ClearBit(array, clear);
        for (int n = 0; n < 200; ++n)
            EXPECT_EQ(BitArray::AllSetUpTo(n, array), n < clear) << "clear " << clear << " n " << n;
        SetBit(array, clear);
    }
}

TEST(BitArray, AllSetUpToIsBoundedByTheBitCount) {
    BitArray array = BitArray::Create(70);
    ASSERT_NE(array.data, nullptr);
    for (int k = 0; k < 70; ++k) SetBit(array, k);
    EXPECT_TRUE(BitArray::AllSetUpTo(69, array));
    // Bits past the count lie outside the array, even when the padding bits happen to be set.
    array.data[8] = 0xFF;
    EXPECT_FALSE(BitArray::AllSetUpTo(70, array));
    EXPECT_FALSE(BitArray::AllSetUpTo(1 << 30, array));
    ClearBit(array, 64);
    EXPECT_FALSE(BitArray::AllSetUpTo(69, array));
    EXPECT_TRUE(BitArray::AllSetUpTo(63, array));
    // Only bit 0 for n = 0.
    BitArray one = BitArray::Create(8);
    ASSERT_NE(one.data, nullptr);
    one.data[0] = 0xFE;
    EXPECT_FALSE(BitArray::AllSetUpTo(0, one));
    one.data[0] = 0x01;
    EXPECT_TRUE(BitArray::AllSetUpTo(0, one));
    EXPECT_FALSE(BitArray::AllSetUpTo(0, BitArray{}));
}

TEST(BitArray, MoveHandsOverTheData) {
    BitArray first = BitArray::Create(16);
    uint8_t* data = first.data;
    BitArray second = std::move(first);
    EXPECT_EQ(first.data, nullptr);
    EXPECT_EQ(second.data, data);
    second = BitArray::Create(8);  // frees the 16-bit block; the sanitizer build sees a leak else
    EXPECT_NE(second.data, nullptr);
}

}  // namespace
}  // namespace Zelvarn
