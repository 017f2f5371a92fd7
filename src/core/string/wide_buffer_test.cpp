/*
 * Checks where the buffer keeps its units, what a refused request leaves behind, and how UTF-8
 * text is sized and converted. The negative-count test links a layer of its own into the memory
 * layers for one Reserve call and reads the requested size from g_asked, which that layer fills.
 */
#include "core/string/wide_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/memory/memory_layer.h"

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

// A layer slipped in above the size layer sees the size each request asks for.
std::vector<uint64_t> g_asked;

// Notes the size and passes the request on unchanged, so the layers below still decide the
// outcome.
bool SpyAllocate(Memory::Layer* layer, Memory::OpParams* params) {
    g_asked.push_back(params->size);
    return Memory::Forward(layer, params);
}

TEST(WideBuffer, NegativeCountAsksForTheLargestBlock) {
    Memory::Free(Memory::Allocate(1, 0, nullptr, ""));  // the stack exists from here on
    Memory::Layer* above = nullptr;
    // Finds the layer whose next link leads to the size layer, since that link is the one to
    // redirect.
    for (Memory::Layer* layer = Memory::GetStackTop(); layer && layer->next; layer = layer->next) {
        if (layer->next->identity == &Memory::kSizeLayer) above = layer;
    }
    ASSERT_NE(above, nullptr);
    Memory::Layer spy{nullptr, above->next, {&SpyAllocate, &Memory::Forward, &Memory::Forward,
                                             &Memory::Forward, &Memory::Forward}};
    above->next = &spy;
    g_asked.clear();
    WideBuffer buffer;
    const bool reserved = buffer.Reserve(-5);
    // Unlinked before the expectations: spy is a local, and a link left behind would point at a
    // dead object.
    above->next = spy.next;
    EXPECT_FALSE(reserved);
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.length(), 0);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0], ~uint64_t{0});
}

TEST(WideBuffer, FromUtf8ReservesAndConverts) {
    WideBuffer buffer;
    // The text is 1 + 2 + 4 bytes, so 8 units are reserved with the NUL although only 5 are used.
    ASSERT_TRUE(buffer.FromUtf8("h\xc3\xa9\xf0\x9f\x98\x80"));
    EXPECT_EQ(buffer.length(), 8);  // strlen + 1
    const char16_t expected[] = {'h', 0xE9, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(expected));

    // 400 bytes, every one a bad byte: one unit each still fits.
    const std::string bad(400, '\xff');
    // Needs 401 units, which is past the inline limit.
    ASSERT_TRUE(buffer.FromUtf8(bad.c_str()));
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(400, char16_t{0xFFFD}));

    ASSERT_TRUE(buffer.FromUtf8(nullptr));
    EXPECT_EQ(buffer.data()[0], 0);
}

}  // namespace
}  // namespace Zelvarn
