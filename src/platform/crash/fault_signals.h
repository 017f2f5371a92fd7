#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crash/fault_codes.h"
#include "platform/crash/registers.h"

// Catching the faults that end a program (the stand-in for the unhandled-exception filter):
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP, handled on an alternate stack so that
// a stack overflow can still be reported.
namespace platform::crash {

struct FaultInfo {
    int signal = 0;
    int signalCode = 0;
    uintptr_t faultAddress = 0;        // si_addr
    uintptr_t instructionAddress = 0;  // where the thread stopped
    uint32_t threadId = 0;
    ExceptionCode exception;  // the fault as a Windows exception
    Registers registers;      // the thread's registers at the fault
    // The handler's context as the system gave it, for UnwindFromContext.
    const void* signalContext = nullptr;
};

// Runs on the faulting thread, inside the signal handler. Returning means the fault was not
// handled: the signal's default action then ends the process.
using FaultCallback = void (*)(FaultInfo& fault);

// Installs the handlers (again: only the callback changes) and prepares the calling thread.
// The handlers allow nesting, so a fault inside the callback reaches the callback again.
bool InstallFaultHandlers(FaultCallback callback);

// Gives the calling thread an alternate signal stack of its own, freed when the thread ends,
// and records its stack bounds so a stack overflow is told from other faults. Threads that
// did not call it still get their faults handled, but not a stack overflow.
bool PrepareThreadForFaults();

// The fault signals back to their default action (for the end of a fault that was not handled).
void RestoreDefaultFaultActions();

// Bytes of each thread's alternate stack.
inline constexpr size_t kAltStackSize = 512 * 1024;

}  // namespace platform::crash
