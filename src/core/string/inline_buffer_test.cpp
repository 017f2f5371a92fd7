#include "core/string/inline_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Zelvarn {
namespace {

template <typename Buffer>
void Fill(Buffer& buffer, int32_t count) {
    for (int32_t i = 0; i < count; ++i) buffer.data()[i] = static_cast<char>('a' + i % 26);
}

template <typename Buffer>
bool HoldsPattern(const Buffer& buffer, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (buffer.data()[i] != static_cast<char>('a' + i % 26)) return false;
    return true;
}

template <typename Buffer>
void ResizeKeepsTheCommonPrefix(int32_t inlineCapacity) {
    Buffer buffer;
    EXPECT_EQ(buffer.capacity(), inlineCapacity);
    EXPECT_TRUE(buffer.IsInline());
    Fill(buffer, inlineCapacity);

    ASSERT_TRUE(buffer.Resize(inlineCapacity));  // at the inline capacity: still inline
    EXPECT_TRUE(buffer.IsInline());

    ASSERT_TRUE(buffer.Resize(inlineCapacity + 1));  // one more: the heap
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(buffer.capacity(), inlineCapacity + 1);
    EXPECT_TRUE(HoldsPattern(buffer, inlineCapacity));
    Fill(buffer, inlineCapacity + 1);

    ASSERT_TRUE(buffer.Resize(3 * inlineCapacity));  // a bigger heap block
    EXPECT_TRUE(HoldsPattern(buffer, inlineCapacity + 1));
    Fill(buffer, 3 * inlineCapacity);

    ASSERT_TRUE(buffer.Resize(2 * inlineCapacity));  // a smaller one keeps the new size
    EXPECT_TRUE(HoldsPattern(buffer, 2 * inlineCapacity));

    ASSERT_TRUE(buffer.Resize(100));  // back inline
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.capacity(), 100);
    EXPECT_TRUE(HoldsPattern(buffer, 100));

    EXPECT_FALSE(buffer.Resize(-1));
    EXPECT_EQ(buffer.capacity(), 100);
}

TEST(InlineByteBuffer, ResizeKeepsTheCommonPrefix) {
    ResizeKeepsTheCommonPrefix<InlineByteBuffer>(1024);
}

TEST(InlineBuffer4K, ResizeKeepsTheCommonPrefix) {
    ResizeKeepsTheCommonPrefix<InlineBuffer4K>(4096);
}

TEST(InlineByteBuffer, DestructionFreesTheHeapBlock) {
    // The sanitizer build reports the block as leaked if the destructor forgets it.
    InlineByteBuffer buffer;
    ASSERT_TRUE(buffer.Resize(5000));
    std::memset(buffer.data(), 1, 5000);
}

}  // namespace
}  // namespace Zelvarn
