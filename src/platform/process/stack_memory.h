#pragma once

#include <cstddef>
#include <cstdint>

// What a stack walk needs to read its own process's memory without faulting.
namespace platform::process {

// The calling thread's stack: low is its lowest usable address, high the end. False when the
// system does not say.
bool CurrentThreadStackBounds(uintptr_t* low, uintptr_t* high);

// Copies size bytes from address in this process, or answers false, without a fault, when any
// of them cannot be read. A single system call; safe inside a signal handler.
bool ReadOwnMemory(uintptr_t address, void* out, size_t size);

}  // namespace platform::process
