#pragma once

#include <cstddef>
#include <cstdint>

// Small stack tools: a frame-pointer capture of the caller's return addresses with a one-line
// description of a code address (the archive library's handle tracing), the thread start
// addresses at which stack walks stop, and the bounds of a thread's stack.
namespace Zelvarn::Debug {

// Stores the return addresses of the calling chain (never the capture's own address); count
// gives the capacity on entry and the number stored on exit. Always true.
bool CaptureCallStack(uintptr_t* buffer, uint32_t* count);

// "<module> <symbol>" for a code address ("<unknown module>", "<unknown symbol>" where not
// known), or an empty text when there are no symbols; nothing for a null output.
void DescribeAddress(char* out, size_t size, uintptr_t address);

inline constexpr int kThreadStartSlots = 6;

// Records where the system starts each kind of thread, and makes the stack walks stop there.
void CalibrateThreadStarts();
// False for 0; true when the address is one of the recorded start addresses.
bool IsThreadStartFrame(uintptr_t address);

// The bounds of the stack that holds the address (null: the caller's own): top is the end of
// its region, bottom the lowest address of the stack including its guard. False when the
// address is not in private, readable and writable memory.
bool GetStackBounds(const void* address, uintptr_t* top, uintptr_t* bottom);

}  // namespace Zelvarn::Debug
