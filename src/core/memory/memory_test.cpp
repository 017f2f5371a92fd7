/*
 * Exercises allocating, resizing and freeing through the public calls, and the layers beneath them
 * through Dispatch, PushLayer and direct handler calls. The tests that stay in this process share
 * one process-wide stack, so FreeSpy has to unlink its layer again. That spy copies a block into
 * globals just before the heap releases it, which lets a test look at what freeing wrote. Tests
 * that shut memory down or need an unbuilt stack run in a child process, because the stack is
 * built once per process.
 */
#include "core/memory/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/memory/memory_layer.h"
#include "core/startup/startup.h"

namespace Zelvarn::Memory {
namespace {

// The size layer answers from the prefix in front of the block, so block must be live and not
// null.
uint64_t SizeOf(void* block) {
    OpParams query{};
    query.operation = kOpSize;
    query.block = block;
    EXPECT_TRUE(Dispatch(&query));
    return query.size;
}

// Checks the half-open range from..to; an empty range passes, which lets zero-size blocks through.
bool All(const void* block, size_t from, size_t to, uint8_t value) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = from; i < to; ++i) {
        if (bytes[i] != value) return false;
    }
    return true;
}

TEST(Allocate, FillsNewMemoryByFlags) {
    struct Case {
        uint32_t flags;
        // With both flags set, zero filling wins over the debug pattern.
        uint8_t value;
    } cases[] = {{kZeroFill, 0}, {kDebugPatterns, kNewPattern}, {kZeroFill | kDebugPatterns, 0}};
    for (const Case& c : cases) {
        // Starts non-null, so the comparison below proves that Allocate wrote it.
        void* out = reinterpret_cast<void*>(1);
        void* block = Allocate(300, c.flags, &out, "test");
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(out, block);
        EXPECT_TRUE(All(block, 0, 300, c.value)) << c.flags;
        EXPECT_EQ(SizeOf(block), 300u);
        Free(block);
    }
}

TEST(Allocate, BlocksAre16ByteAligned) {
    std::vector<void*> blocks;
    // Covers zero, both sides of the 16-byte boundary and large blocks. The blocks stay held until
    // the end, so each request is served while the earlier ones are still live.
    for (uint64_t size : {0, 1, 3, 15, 16, 17, 100, 4096, 100000}) {
        void* block = Allocate(size, 0, nullptr, "");
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        blocks.push_back(block);
        // Adding 33 makes the new size differ from the old one modulo 16, so alignment cannot come
        // from the size itself.
        void* grown = Reallocate(block, size + 33, 0, "");
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 16, 0u) << size;
        blocks.back() = grown;
    }
    for (void* block : blocks) Free(block);
}

TEST(Allocate, SizeThatCannotCarryItsPrefixFails) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Allocate(UINT64_MAX, 0, &out, ""), nullptr);
    EXPECT_EQ(out, nullptr);
    // The smallest size that must fail: 2^64 - 16 plus the 16-byte prefix would wrap to 0.
    EXPECT_EQ(Allocate(UINT64_MAX - kSizePrefix + 1, 0, nullptr, ""), nullptr);
    void* block = Allocate(8, 0, nullptr, "");
    // The size layer refuses before it forwards the request, so the heap never sees the old block.
    EXPECT_EQ(Reallocate(block, UINT64_MAX, 0, ""), nullptr);
    EXPECT_EQ(SizeOf(block), 8u);  // the old block is untouched
    Free(block);
}

// A layer slipped in under the size layer: it sees each freed block with its prefix, after the
// layers above have done their work and before the heap releases it.
std::vector<uint8_t> g_freed;
// Read from the prefix itself, so a fill that strayed in front of the block shows up here as a
// wrong size.
uint64_t g_freed_size = 0;

// SizeFree has already moved params->block back to the start of the prefix, so the caller's bytes
// begin kSizePrefix further on. The copy has to come before Forward, after which the memory
// belongs to the heap.
bool SpyFree(Layer* layer, OpParams* params) {
    const uint8_t* start = static_cast<const uint8_t*>(params->block);
    std::memcpy(&g_freed_size, start, sizeof g_freed_size);
    g_freed.assign(start + kSizePrefix, start + kSizePrefix + g_freed_size);
    return Forward(layer, params);
}

// Links a spy layer below the size layer for the lifetime of the object. SizeFree forwards through
// next on each call, so changing that one pointer is enough and no handler slots need refilling. A
// test allocates its block first and frees it while the spy lives.
class FreeSpy {
  public:
    FreeSpy() {
        Free(Allocate(1, 0, nullptr, ""));  // the stack exists from here on
        for (Layer* layer = GetStackTop(); layer; layer = layer->next) {
            if (layer->identity == &kSizeLayer) sizeLayer_ = layer;
        }
        // The slots follow the operation numbers: allocate, size, free, reallocate, shutdown. Only
        // free is watched; the others pass straight down. The spy gets its own next before the
        // size layer points to it, so the chain is never broken.
        spy_ = Layer{nullptr, sizeLayer_->next, {&Forward, &Forward, &SpyFree, &Forward, &Forward}};
        sizeLayer_->next = &spy_;
    }
    // Without this the shared stack would keep pointing at a destroyed layer.
    ~FreeSpy() { sizeLayer_->next = spy_.next; }

  private:
    Layer* sizeLayer_ = nullptr;
    Layer spy_{};
};

TEST(FreeTagged, DebugPatternsOverwriteExactlyTheRequestedSize) {
    for (uint64_t size : {1, 13, 16, 500}) {
        // Zero-filled, so a freed pattern found later can only come from the free.
        uint8_t* block = static_cast<uint8_t*>(Allocate(size, kZeroFill, nullptr, "test"));
        ASSERT_NE(block, nullptr);
        FreeSpy spy;
        // The fill layer asks the whole stack for the size while the lock is held: it must be
        // re-entrant, or this would never return.
        FreeTagged(block, kDebugPatterns, "test");
        EXPECT_EQ(g_freed_size, size) << "prefix overwritten";
        EXPECT_EQ(g_freed.size(), size);
        EXPECT_TRUE(All(g_freed.data(), 0, g_freed.size(), kFreedPattern)) << size;
    }
}

TEST(FreeTagged, WithoutDebugPatternsLeavesTheBytes) {
    uint8_t* block = static_cast<uint8_t*>(Allocate(8, kZeroFill, nullptr, "test"));
    FreeSpy spy;
    // kZeroFill has no effect on freeing; only kDebugPatterns asks for an overwrite.
    FreeTagged(block, kZeroFill, "test");
    EXPECT_TRUE(All(g_freed.data(), 0, 8, 0));
}

// SizeFree would read a prefix in front of null, so the request has to be dropped before it gets
// there.
TEST(FreeTagged, NullIsIgnored) {
    Free(nullptr);
    FreeTagged(nullptr, kDebugPatterns, "test");
}

TEST(Reallocate, FillsOnlyTheGrownTail) {
    struct Case {
        uint32_t flags;
        uint8_t tail;
    } cases[] = {{kZeroFill, 0}, {kDebugPatterns, kNewPattern}};
    for (const Case& c : cases) {
        uint8_t* block = static_cast<uint8_t*>(Allocate(10, 0, nullptr, ""));
        for (int i = 0; i < 10; ++i) block[i] = static_cast<uint8_t>('a' + i);
        block = static_cast<uint8_t*>(Reallocate(block, 20, c.flags, ""));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 'a' + i) << i;
        // Growing from 10 to 20 must fill bytes 10 to 19 only; the fill depends on the old size
        // the size layer reports.
        EXPECT_TRUE(All(block, 10, 20, c.tail)) << c.flags;
        EXPECT_EQ(SizeOf(block), 20u);

        // Shrinking with the same flags leaves no tail to fill: 4 - 20 taken as an unsigned length
        // would be enormous.
        block = static_cast<uint8_t*>(Reallocate(block, 4, c.flags, ""));
        EXPECT_EQ(SizeOf(block), 4u);
        EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
        Free(block);
    }
}

TEST(Reallocate, NullBlockAllocates) {
    void* block = Reallocate(nullptr, 24, kZeroFill, "test");
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(All(block, 0, 24, 0));
    EXPECT_EQ(SizeOf(block), 24u);
    Free(block);
}

TEST(Reallocate, NullBlockInTheSizeLayerGetsAPrefix) {
    // Straight to the layers, so the size layer itself meets the null block.
    OpParams params{};
    params.operation = kOpReallocate;
    params.size = 12;
    params.flags = kDebugPatterns;
    ASSERT_TRUE(Dispatch(&params));
    // 0 and not -1: a null block counts as a known old size of 0, so the fill covers all 12 bytes.
    EXPECT_EQ(params.oldSize, 0);
    EXPECT_EQ(params.oldPointer, nullptr);
    EXPECT_TRUE(All(params.block, 0, 12, kNewPattern));
    EXPECT_EQ(SizeOf(params.block), 12u);
    Free(params.block);
}

TEST(Dispatch, RefusesUnknownOperations) {
    // HandlerIndex would turn 0 and 4 into -2 and -1, 28 into 5, one past the last slot, and 10
    // into 0, the allocate slot. So the number must be checked for range and for being a multiple
    // of 4.
    for (uint32_t operation : {0u, 4u, 10u, 28u}) {
        OpParams params{};
        params.operation = operation;
        EXPECT_FALSE(Dispatch(&params)) << operation;
    }
}

TEST(PushLayer, CopiesTheTemplateAndInheritsEmptySlots) {
    Layer* top = nullptr;
    ASSERT_TRUE(PushLayer(&top, &kHeapLayer));
    Layer* heap = top;
    ASSERT_TRUE(PushLayer(&top, &kSizeLayer));
    ASSERT_TRUE(PushLayer(&top, &kFillLayer));
    EXPECT_EQ(top->identity, &kFillLayer);
    EXPECT_EQ(top->next->identity, &kSizeLayer);
    EXPECT_EQ(top->next->next, heap);
    EXPECT_EQ(heap->next, nullptr);
    const int shutdown = HandlerIndex(kOpShutdown), size = HandlerIndex(kOpSize);
    // The size template leaves shutdown empty and takes the heap's handler; the fill layer above
    // then inherits shutdown and size from the layer below it.
    EXPECT_EQ(top->next->handlers[shutdown], heap->handlers[shutdown]);
    EXPECT_EQ(top->handlers[shutdown], heap->handlers[shutdown]);
    EXPECT_EQ(top->handlers[size], top->next->handlers[size]);
    EXPECT_NE(top->handlers[size], heap->handlers[size]);

    // A private stack answers on its own.
    OpParams params{};
    params.operation = kOpAllocate;
    params.size = 5;
    Layer* sized = top->next;
    // A handler needs its own layer as the first argument, because Forward finds the layer below
    // through it.
    ASSERT_TRUE(sized->handlers[HandlerIndex(kOpAllocate)](sized, &params));
    params.operation = kOpSize;
    // Cleared, so the 5 below must come from the stored prefix and not from the allocation
    // request.
    params.size = 0;
    ASSERT_TRUE(sized->handlers[size](sized, &params));
    EXPECT_EQ(params.size, 5u);
    params.operation = kOpFree;
    ASSERT_TRUE(sized->handlers[HandlerIndex(kOpFree)](sized, &params));
    EXPECT_EQ(params.oldSize, 5);
    while (top) std::free(std::exchange(top, top->next));
}

TEST(Allocate, ThreadsAllocateAndFreeAtOnce) {
    std::vector<std::thread> threads;
    // One element per thread, sized before the threads start, so they write without a lock and the
    // vector never moves.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            // Seeded with the thread number, so a thread makes the same requests on each run,
            // though the interleaving differs.
            std::mt19937 random(t);
            std::vector<std::pair<uint8_t*, uint64_t>> held;
            for (int i = 0; i < 3000; ++i) {
                const uint64_t size = random() % 2000;
                auto* block = static_cast<uint8_t*>(Allocate(size, kZeroFill, nullptr, "t"));
                if (!block || !All(block, 0, size, 0)) ++failures[t];
                // Each thread marks its blocks with its own value from 1 to 8, so memory handed to
                // two threads at once shows up as a foreign byte.
                if (block) std::memset(block, t + 1, size);
                held.push_back({block, size});
                // About one round in three frees a block, so some 2000 of the 3000 are still held
                // at the end. The list has just grown, so it is not empty here.
                if (random() % 3 == 0) {
                    const size_t pick = random() % held.size();
                    auto [old, oldSize] = held[pick];
                    if (!All(old, 0, oldSize, static_cast<uint8_t>(t + 1))) ++failures[t];
                    FreeTagged(old, random() % 2 ? uint32_t{kDebugPatterns} : 0u, "t");
                    held.erase(held.begin() + static_cast<long>(pick));
                }
            }
            for (auto [block, size] : held) {
                if (!All(block, 0, size, static_cast<uint8_t>(t + 1))) ++failures[t];
                Free(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

TEST(MemoryShutdown, LaterRequestsGetNull) {
    // Runs in a child, as Shutdown leaves the process without a stack and later tests still need
    // one.
    EXPECT_EXIT(
        {
            void* kept = Allocate(10, 0, nullptr, "");
            Shutdown();
            void* out = reinterpret_cast<void*>(1);
            const bool refused = Allocate(10, 0, &out, "") == nullptr && out == nullptr &&
                                 Reallocate(nullptr, 4, 0, "") == nullptr &&
                                 Reallocate(kept, 40, 0, "") == nullptr;
            Free(kept);  // ignored
            Shutdown();  // twice is harmless
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// These run in a fresh process, where the stack has not been built yet.
TEST(MemoryStack, FirstUseFromManyThreadsBuildsOneStack) {
    // The threadsafe style starts the test program anew instead of only forking, so the child does
    // not inherit a stack already built.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> ready{0};
            std::atomic<int> failed{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&] {
                    // Each thread counts itself in and spins until all eight are there, so their
                    // first allocations collide while the stack is being built.
                    ++ready;
                    while (ready.load() < 8) std::this_thread::yield();
                    void* block = Allocate(64, kZeroFill, nullptr, "");
                    if (!block) ++failed;
                    Free(block);
                });
            }
            for (std::thread& thread : threads) thread.join();
            int layers = 0;
            for (Layer* layer = GetStackTop(); layer; layer = layer->next) ++layers;
            std::_Exit(failed == 0 && layers == 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MemoryShutdown, RunsAtExitAfterEveryUser) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Installed by the library itself (its hook is linked in), so a second install is refused.
    EXPECT_FALSE(Startup::Install(Startup::Step::kMemoryRegistration, {}));
    // Exit handlers run in reverse order of registration, so exit code 0 means allocation was
    // already refused once the later ones had run.
    EXPECT_EXIT(
        {
            // Registered first, so it runs after everything else at exit.
            std::atexit([] { std::_Exit(Allocate(1, 0, nullptr, "") == nullptr ? 0 : 2); });
            Free(Allocate(1, 0, nullptr, ""));
            Startup::Run();
            std::exit(Allocate(1, 0, nullptr, "") ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Zelvarn::Memory
