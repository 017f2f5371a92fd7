#pragma once

#include <cstdint>

#include "platform/crash/registers.h"

// The exception that reaches the crash handler (the stand-in for EXCEPTION_POINTERS): the
// Windows view of the fault, its signal, and the thread's registers.
namespace Zelvarn::Debug {

inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kMaxExceptionParameters = 15;

struct ExceptionRecord {
    uint32_t code = 0;
    uint32_t flags = 0;
    uintptr_t address = 0;  // the instruction
    uint32_t parameterCount = 0;
    uintptr_t parameters[kMaxExceptionParameters] = {};
};

struct ExceptionPointers {
    ExceptionRecord* record = nullptr;
    const platform::crash::Registers* context = nullptr;  // null: no context record
    // The signal behind it, for the dump's exception stream.
    int signal = 0;
    int signalCode = 0;
    uintptr_t faultAddress = 0;
    // The system's own signal context, from which the stack is walked; may be null.
    const void* signalContext = nullptr;
};

}  // namespace Zelvarn::Debug
