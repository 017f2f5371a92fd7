#include "core/process/capture_stack.h"

#include <atomic>
#include <cstring>

#include "platform/process/stack_memory.h"
#include "platform/thread/thread_system.h"

namespace Zelvarn::Debug {
namespace {

std::atomic<bool (*)(uintptr_t)> g_isThreadStart{nullptr};

// The calling thread's stack bounds, looked up again only when the stack pointer lies
// outside them (a thread started on a reused stack).
thread_local uintptr_t t_stackLow = 0;
thread_local uintptr_t t_stackHigh = 0;

// A stack holds other functions' locals, which the address sanitizer guards; a walk may read
// any word of it.
[[gnu::no_sanitize_address]] uintptr_t LoadStackWord(uintptr_t address) {
    return *reinterpret_cast<const volatile uintptr_t*>(address);
}

class StackReader {
  public:
    explicit StackReader(const StackStart& start) : low_(start.stackLow), high_(start.stackHigh) {}

    bool Read(uintptr_t address, uintptr_t* word) const {
        if (address % alignof(uintptr_t) != 0) return false;
        if (low_ || high_) {
            if (address < low_ || address > high_ || high_ - address < sizeof(uintptr_t))
                return false;
            *word = LoadStackWord(address);
            return true;
        }
        return platform::process::ReadOwnMemory(address, word, sizeof *word);
    }

  private:
    uintptr_t low_, high_;
};

[[gnu::always_inline]] inline void OwnStart(StackStart* start, void* frame) {
    uintptr_t here = reinterpret_cast<uintptr_t>(frame);
    if (here < t_stackLow || here >= t_stackHigh) {
        if (!platform::process::CurrentThreadStackBounds(&t_stackLow, &t_stackHigh))
            t_stackLow = t_stackHigh = 0;
    }
    start->threadId = platform::CurrentThreadId();
    start->instructionPointer = reinterpret_cast<uintptr_t>(&CaptureStack);
    start->framePointer = here;
    start->stackPointer = here;
    start->stackLow = t_stackLow ? here : 0;  // nothing below this frame is ours to read
    start->stackHigh = t_stackHigh;
}

uint32_t Capture(CapturedStack* stack, const StackStart* thread, CapturedFrame* frames,
                 uint32_t count, void* ownFrame) {
    if (!frames || count == 0) return 0;
    StackStart start;
    uint32_t skip = 0;
    if (thread) {
        start = *thread;
    } else {
        OwnStart(&start, ownFrame);
        skip = 1;  // the capture's own frame
    }
    if (stack) stack->threadId = start.threadId;
    return WalkStack(start, skip, frames, count);
}

}  // namespace

[[gnu::noinline]] uint32_t CaptureStack(CapturedStack* stack, const StackStart* thread,
                                        CapturedFrame* frames, uint32_t count) {
    return Capture(stack, thread, frames, count, __builtin_frame_address(0));
}

[[gnu::noinline]] uint32_t CaptureStack50(CapturedStack* stack, const StackStart* thread) {
    if (!stack) return 0;
    return Capture(stack, thread, stack->frames, kMaxCapturedFrames, __builtin_frame_address(0));
}

uint32_t WalkStack(const StackStart& start, uint32_t skip, CapturedFrame* frames, uint32_t count) {
    if (!frames || count == 0) return 0;
    StackReader reader(start);
    bool (*isThreadStart)(uintptr_t) = g_isThreadStart.load(std::memory_order_acquire);
    uintptr_t pc = start.instructionPointer;
    uintptr_t fp = start.framePointer;
    uintptr_t sp = start.stackPointer;
    uint32_t written = 0;
    for (uint32_t step = 0; step < kMaxWalkSteps && written < count; ++step) {
        if (pc == 0 || (isThreadStart && isThreadStart(pc))) break;
        if (step >= skip) {
            CapturedFrame& frame = frames[written++];
            std::memset(&frame, 0, sizeof frame);
            frame.programCounter = pc;
            frame.frameAddress = fp;
            frame.stackAddress = sp;
            frame.valid = 1;
            for (uintptr_t i = 0; i < 4; ++i)
                if (!reader.Read(fp + (2 + i) * sizeof(uintptr_t), &frame.arguments[i]))
                    frame.arguments[i] = 0;
        }
        if (fp == 0) break;  // the outermost frame
        // The frame holds the caller's frame pointer, then the return address.
        uintptr_t callerFp = 0, returnAddress = 0;
        if (fp < sp || !reader.Read(fp, &callerFp) ||
            !reader.Read(fp + sizeof(uintptr_t), &returnAddress))
            break;
        // Stacks grow down, so a caller's frame lies above; anything else ends the chain,
        // though the return address still names the caller.
        if (callerFp <= fp) callerFp = 0;
        sp = fp + 2 * sizeof(uintptr_t);
        pc = returnAddress;
        fp = callerFp;
    }
    return written;
}

void ClearCapturedStack(CapturedStack* stack) {
    if (stack) std::memset(stack, 0, sizeof *stack);
}

void SetThreadStartTest(bool (*isThreadStart)(uintptr_t)) {
    g_isThreadStart.store(isThreadStart, std::memory_order_release);
}

}  // namespace Zelvarn::Debug
