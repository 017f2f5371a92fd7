/*
 * Checks where the arena places blocks and when it turns to the heap, then that threads get
 * separate arenas. The first test fills one arena step by step, so its later requests depend on
 * the room the earlier ones left.
 */
#include "compression/codec_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace System_QComp {
namespace {

TEST(QCompArena, AlignedBlocksUntilFullThenTheHeap) {
    CodecArena arena;
    void* first = arena.Allocate(5);
    void* second = arena.Allocate(7);
    ASSERT_TRUE(arena.Contains(first));
    ASSERT_TRUE(arena.Contains(second));
    // Library tables hold pointers and 64-bit values.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 16, 0u);
    // A 5-byte request still moves the next block on by 16 bytes, because block starts keep to
    // 16-byte boundaries.
    EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(first), 16);

    // A request needs strictly more room than it takes.
    void* rest = arena.Allocate(CodecArena::kSize - arena.used() - 16);
    EXPECT_TRUE(arena.Contains(rest));
    void* heap = arena.Allocate(16);
    EXPECT_FALSE(arena.Contains(heap));
    arena.Free(heap);
    arena.Free(rest);  // inside: nothing to do

    arena.Reset();
    // Getting the first address again shows that Reset rewinds the arena.
    EXPECT_EQ(arena.Allocate(5), first);
    void* large = arena.Allocate(CodecArena::kSize + 1);
    EXPECT_FALSE(arena.Contains(large));
    arena.Free(large);
}

TEST(QCompArena, OnePerThread) {
    CodecArena* main = &CodecArena::ForThisThread();
    CodecArena* other = nullptr;
    std::thread([&] { other = &CodecArena::ForThisThread(); }).join();
    EXPECT_NE(main, other);
    EXPECT_EQ(main, &CodecArena::ForThisThread());
}

}  // namespace
}  // namespace System_QComp
