/*
 * Checks stack walks on two kinds of stack. A real chain, Outer to Middle to Inner, records its
 * own return addresses for comparison with the captured frames. FakeStack lays out frames as plain
 * words, so loops, bad pointers and depth limits give exact counts. The last test covers the
 * counter behind ReentryGuard.
 */
#include "core/process/capture_stack.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/process/reentry_guard.h"
#include "platform/thread/thread_system.h"

namespace Zelvarn::Debug {
namespace {

// Carries the capture and the addresses it must contain; each function stores its return address
// before calling on.
struct Chain {
    CapturedStack stack;
    uint32_t count = 0;
    uintptr_t intoMiddle = 0;  // the return address from Inner into Middle
    uintptr_t intoOuter = 0;   // from Middle into Outer
};

[[gnu::noinline]] void Inner(Chain* chain) {
    chain->intoMiddle = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    chain->count = CaptureStack(&chain->stack, nullptr, chain->stack.frames, kMaxCapturedFrames);
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

[[gnu::noinline]] void Middle(Chain* chain) {
    chain->intoOuter = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    Inner(chain);
    // As a tail call, Inner would replace this frame and Middle would be absent from the chain.
    asm volatile("" ::: "memory");
}

[[gnu::noinline]] void Outer(Chain* chain) {
    Middle(chain);
    asm volatile("" ::: "memory");
}

TEST(CaptureStack, OwnStackStartsAtTheCallerAndFollowsTheChain) {
    auto check = [] {
        Chain chain;
        // A capture writes only the frames it finds, so the check past the last frame relies on
        // this clearing.
        ClearCapturedStack(&chain.stack);
        Outer(&chain);
        ASSERT_GE(chain.count, 3u);
        EXPECT_EQ(chain.stack.threadId, platform::CurrentThreadId());
        // Frame 0 is inside Inner (the return from CaptureStack), then its callers.
        EXPECT_EQ(chain.stack.frames[1].programCounter, chain.intoMiddle);
        EXPECT_EQ(chain.stack.frames[2].programCounter, chain.intoOuter);
        for (uint32_t i = 0; i < chain.count; ++i) {
            EXPECT_EQ(chain.stack.frames[i].valid, 1) << i;
            // A frame address of 0 marks the end of the chain and is exempt from the rising order.
            if (i > 0 && chain.stack.frames[i].frameAddress) {
                EXPECT_GT(chain.stack.frames[i].frameAddress,
                          chain.stack.frames[i - 1].frameAddress);
            }
        }
        if (chain.count < kMaxCapturedFrames) {
            EXPECT_EQ(chain.stack.frames[chain.count].valid, 0);
        }
    };
    check();
    // A new thread starts with no cached stack bounds, so this run covers their first lookup.
    std::thread(check).join();
}

TEST(CaptureStack, NothingWithoutRoom) {
    CapturedStack stack;
    ClearCapturedStack(&stack);
    EXPECT_EQ(CaptureStack(&stack, nullptr, nullptr, 50), 0u);
    EXPECT_EQ(CaptureStack(&stack, nullptr, stack.frames, 0), 0u);
    // The capture's own frame is skipped without using up the count, so one slot still yields the
    // caller.
    EXPECT_EQ(CaptureStack(&stack, nullptr, stack.frames, 1), 1u);
    EXPECT_EQ(stack.frames[1].valid, 0);
}

// A stack built by hand: frame i at words[2i] holds the next frame's address and a return
// address 0x1000 + i.
class FakeStack {
  public:
    // The eight spare words keep the argument reads of the last frame inside the buffer: with 5
    // frames it sits at words 8 and 9, its arguments at 10 to 13, of 18 words.
    explicit FakeStack(size_t frames) : words_(2 * frames + 8, 0) {
        for (size_t i = 0; i < frames; ++i) {
            words_[2 * i] = i + 1 < frames ? Address(2 * (i + 1)) : 0;
            words_[2 * i + 1] = 0x1000 + i;
        }
    }
    uintptr_t Address(size_t word) const { return reinterpret_cast<uintptr_t>(&words_[word]); }
    uintptr_t& Word(size_t word) { return words_[word]; }
    // Without bounds both limits stay 0, and each read goes through the system's check instead of
    // the range test.
    StackStart Start(bool withBounds) const {
        StackStart start{};
        start.threadId = 77;
        start.instructionPointer = 0x500;
        start.framePointer = Address(0);
        start.stackPointer = Address(0);
        if (withBounds) {
            start.stackLow = Address(0);
            start.stackHigh = Address(0) + words_.size() * sizeof(uintptr_t);
        }
        return start;
    }

  private:
    std::vector<uintptr_t> words_;
};

TEST(WalkStack, FollowsAGivenThreadsChain) {
    for (bool withBounds : {true, false}) {
        FakeStack fake(5);
        StackStart start = fake.Start(withBounds);
        CapturedStack stack;
        ClearCapturedStack(&stack);
        uint32_t count = CaptureStack50(&stack, &start);
        EXPECT_EQ(stack.threadId, 77u);
        // The program counters are 0x500, then 0x1000 to 0x1004; the last has frame pointer 0,
        // which ends the walk.
        ASSERT_EQ(count, 6u) << "the start and five callers";
        EXPECT_EQ(stack.frames[0].programCounter, 0x500u);
        for (uint32_t i = 1; i < count; ++i)
            EXPECT_EQ(stack.frames[i].programCounter, 0x1000u + i - 1) << i;
        // Frame 0 is words 0 and 1, so its first argument is word 2, the saved pointer of frame 1,
        // which holds the address of word 4.
        EXPECT_EQ(stack.frames[0].arguments[0], fake.Address(4)) << "the words above the return";
    }
}

TEST(WalkStack, StopsWhereTheChainGoesWrong) {
    FakeStack looping(4);
    // A caller's frame must lie higher, so the walk drops this pointer but keeps the return
    // address 0x1002: 0x500, 0x1000, 0x1001 and 0x1002 make four.
    looping.Word(4) = looping.Address(0);  // frame 2 points back down
    CapturedFrame frames[50];
    StackStart start = looping.Start(true);
    EXPECT_EQ(WalkStack(start, 0, frames, 50), 4u) << "the return address still names a caller";

    FakeStack outside(4);
    // 0x10 is below the current frame, so it too becomes 0, after 0x1001 is taken as the third
    // frame.
    outside.Word(2) = 0x10;  // frame 1 points outside the stack: unreadable
    start = outside.Start(false);
    EXPECT_EQ(WalkStack(start, 0, frames, 50), 3u);

    StackStart nowhere{};
    nowhere.instructionPointer = 0x500;
    nowhere.framePointer = 8;  // unmapped
    // The starting instruction is recorded before the frame is read, so one entry remains when
    // that read fails.
    EXPECT_EQ(WalkStack(nowhere, 0, frames, 50), 1u);
}

TEST(WalkStack, SkipCountAndStepLimit) {
    FakeStack deep(300);
    StackStart start = deep.Start(true);
    CapturedFrame frames[50];
    EXPECT_EQ(WalkStack(start, 0, frames, 50), 50u);
    EXPECT_EQ(WalkStack(start, 2, frames, 50), 50u);
    // Steps 0 and 1, 0x500 and 0x1000, are skipped.
    EXPECT_EQ(frames[0].programCounter, 0x1001u);
    // Skipped steps count towards the limit: steps 250 to 255 leave 6 frames.
    EXPECT_EQ(WalkStack(start, 250, frames, 50), kMaxWalkSteps - 250);
}

bool StopsAt1002(uintptr_t pc) {
    return pc == 0x1002;
}

TEST(WalkStack, EndsAtAThreadStartFrame) {
    FakeStack fake(10);
    StackStart start = fake.Start(true);
    CapturedFrame frames[50];
    SetThreadStartTest(&StopsAt1002);
    uint32_t count = WalkStack(start, 0, frames, 50);
    // The test function is process-wide and would cut short later walks.
    SetThreadStartTest(nullptr);
    // The accepted frame itself is not written, leaving 0x500, 0x1000 and 0x1001.
    EXPECT_EQ(count, 3u);
}

TEST(ReentryGuard, OnlyTheOutermostHolderRuns) {
    std::atomic<int32_t> counter{0};
    {
        ReentryGuard outer(&counter);
        EXPECT_TRUE(outer.IsOutermost());
        {
            ReentryGuard inner(&counter);
            EXPECT_FALSE(inner.IsOutermost());
        }
        // The inner guard gave back only its own count; the outer one still holds.
        EXPECT_EQ(counter.load(), 1);
    }
    EXPECT_EQ(counter.load(), 0);
    ReentryGuard again(&counter);
    EXPECT_TRUE(again.IsOutermost());
}

}  // namespace
}  // namespace Zelvarn::Debug
