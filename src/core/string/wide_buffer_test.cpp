#include "core/string/wide_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace Zelvarn {
namespace {

TEST(WideBuffer, InlineUpTo300Units) {
    WideBuffer buffer;
    ASSERT_TRUE(buffer.Reserve(300));
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.length(), 300);
    ASSERT_TRUE(buffer.Reserve(301));
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(buffer.length(), 301);
    buffer.data()[300] = 1;  // the whole block is there
    ASSERT_TRUE(buffer.Reserve(10));
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_FALSE(buffer.Reserve(-1));
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.length(), 0);
}

TEST(WideBuffer, FromUtf8ReservesAndConverts) {
    WideBuffer buffer;
    ASSERT_TRUE(buffer.FromUtf8("h\xc3\xa9\xf0\x9f\x98\x80"));
    EXPECT_EQ(buffer.length(), 8);  // strlen + 1
    const char16_t expected[] = {'h', 0xE9, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(expected));

    // 400 bytes, every one a bad byte: one unit each still fits.
    const std::string bad(400, '\xff');
    ASSERT_TRUE(buffer.FromUtf8(bad.c_str()));
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(400, char16_t{0xFFFD}));

    ASSERT_TRUE(buffer.FromUtf8(nullptr));
    EXPECT_EQ(buffer.data()[0], 0);
}

}  // namespace
}  // namespace Zelvarn
