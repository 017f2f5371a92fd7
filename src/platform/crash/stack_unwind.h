#pragma once

#include <cstddef>
#include <cstdint>

// Walking a thread's call stack from its registers with the unwind tables of the loaded
// modules (libunwind), so frames of code built without frame pointers are followed too. Uses
// no heap; safe inside a signal handler.
namespace platform::crash {

struct UnwoundFrame {
    uintptr_t pc = 0;  // the frame's instruction: exact for the first, else a return address
    uintptr_t sp = 0;
    uintptr_t fp = 0;
    bool exact = false;  // pc is the instruction itself (the first frame, or after a signal)
};

// The stack of the thread whose registers are in context, starting at its instruction
// pointer: at most max frames, the count stored. A context that a signal handler was given
// starts at the interrupted instruction.
size_t UnwindFromContext(const void* signalContext, UnwoundFrame* frames, size_t max);

// The calling thread's own stack, starting at the caller of this function after skipping
// skip further frames.
size_t UnwindHere(UnwoundFrame* frames, size_t max, size_t skip);

// Walks stop after this many steps even when the stack loops.
inline constexpr size_t kMaxUnwindSteps = 256;

}  // namespace platform::crash
