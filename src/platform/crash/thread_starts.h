#pragma once

#include <cstddef>
#include <cstdint>

// Where the system's thread start code calls a thread's body: a stack walk that reaches one
// of these return addresses has reached the bottom of the thread.
namespace platform::crash {

// Starts a thread of each kind this program uses (a POSIX thread with a 64 KiB stack, a
// std::thread), each recording its return address, and waits for it; the count stored (at
// most max).
size_t CalibrateThreadStartAddresses(uintptr_t* out, size_t max);

}  // namespace platform::crash
