#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvarn::System {

// One-time initialisation; both fields 0 at start. Storing 0 in both makes it run again.
struct OnceFlag {
    std::atomic<uint8_t> done{0};
    std::atomic<uint32_t> callers{0};
};

// Runs function(argument) once per flag: the first caller runs it, every concurrent caller waits
// (1 ms at a time) until it has finished.
void CallOnce(OnceFlag* flag, void (*function)(void*), void* argument);

}  // namespace Zelvarn::System
