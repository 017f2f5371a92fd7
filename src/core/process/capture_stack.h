#pragma once

#include <cstdint>

// Call stacks for crash reports, walked along the frame-pointer chain. Walks read memory only
// where it is known to be readable, allocate nothing, and are safe in a signal handler once
// the thread's stack bounds are known (see StackStart).
namespace Zelvarn::Debug {

inline constexpr uint32_t kMaxCapturedFrames = 50;
// Walks stop after this many steps even when the chain loops.
inline constexpr uint32_t kMaxWalkSteps = 256;

struct CapturedFrame {
    uintptr_t programCounter;  // the instruction, or for the caller frames a return address
    uintptr_t frameAddress;
    uintptr_t stackAddress;
    uint8_t valid;  // 1 for a captured frame
    uint8_t reserved[7];
    uintptr_t arguments[4];  // the four words above the return address, 0 where unreadable
};

struct CapturedStack {
    uint32_t threadId;
    uint32_t header[3];
    CapturedFrame frames[kMaxCapturedFrames];
};

// Where the walk of another thread (or of the faulting context) starts: the saved registers.
// With stackLow and stackHigh 0 the bounds are unknown and every read is checked by the system.
struct StackStart {
    uint32_t threadId;
    uintptr_t instructionPointer;
    uintptr_t framePointer;
    uintptr_t stackPointer;
    uintptr_t stackLow;
    uintptr_t stackHigh;
};

// Fills frames (at most count) and the stack's thread id; answers the frames written. Without
// thread info the calling thread's stack is walked from the caller of CaptureStack, its
// thread id taken; with it, the walk starts at the thread's instruction. Nothing for a null
// buffer or a zero count.
uint32_t CaptureStack(CapturedStack* stack, const StackStart* thread, CapturedFrame* frames,
                      uint32_t count);
// The same into the stack's own kMaxCapturedFrames frames.
uint32_t CaptureStack50(CapturedStack* stack, const StackStart* thread);

// The walk behind them: from start, skipping the first skip frames, at most count frames.
uint32_t WalkStack(const StackStart& start, uint32_t skip, CapturedFrame* frames, uint32_t count);

// Clears the header and every frame.
void ClearCapturedStack(CapturedStack* stack);

// Walks end at a frame whose program counter the test accepts (where the system starts a
// thread); null, the default, stops nowhere. Set once at start-up.
void SetThreadStartTest(bool (*isThreadStart)(uintptr_t programCounter));

}  // namespace Zelvarn::Debug
