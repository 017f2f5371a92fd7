#pragma once

#include <cstdint>

// How a fault signal reads as the Windows exception that the crash reports name.
namespace platform::crash {

// Windows exception codes that faults turn into.
inline constexpr uint32_t kAccessViolation = 0xC0000005;
inline constexpr uint32_t kInPageError = 0xC0000006;
inline constexpr uint32_t kDatatypeMisalignment = 0x80000002;
inline constexpr uint32_t kBreakpoint = 0x80000003;
inline constexpr uint32_t kSingleStep = 0x80000004;
inline constexpr uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kPrivilegedInstruction = 0xC0000096;
inline constexpr uint32_t kIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kIntOverflow = 0xC0000095;
inline constexpr uint32_t kArrayBoundsExceeded = 0xC000008C;
inline constexpr uint32_t kFltDivideByZero = 0xC000008E;
inline constexpr uint32_t kFltInexactResult = 0xC000008F;
inline constexpr uint32_t kFltInvalidOperation = 0xC0000090;
inline constexpr uint32_t kFltOverflow = 0xC0000091;
inline constexpr uint32_t kFltUnderflow = 0xC0000093;
inline constexpr uint32_t kStackOverflow = 0xC00000FD;
// abort(): what the C runtime's abort ends with; it has no name of its own.
inline constexpr uint32_t kFatalAppExit = 0x40000015;

// The access-violation parameter that says what the instruction tried.
inline constexpr uintptr_t kAccessRead = 0;
inline constexpr uintptr_t kAccessWrite = 1;
inline constexpr uintptr_t kAccessExecute = 8;

// Room below a thread's lowest stack address where an overflow lands: the kernel keeps a
// gap of 256 pages below a growing stack, glibc a guard page below a thread's.
inline constexpr uintptr_t kStackGuardReach = 1u << 20;

struct FaultFacts {
    int signal = 0;
    int signalCode = 0;          // si_code
    uintptr_t faultAddress = 0;  // si_addr
    uint64_t pageFaultBits = 0;  // the x86 error code of the fault (REG_ERR)
    uintptr_t stackPointer = 0;  // at the fault
    uintptr_t stackLow = 0;      // the thread's lowest stack address, 0 when not known
};

struct ExceptionCode {
    uint32_t code = 0;
    uint32_t parameterCount = 0;
    uintptr_t parameters[2] = {0, 0};
};

// A SEGV on the stack guard is a stack overflow; any other SEGV an access violation with what
// was tried (read, write or execute) and the address it referenced.
ExceptionCode TranslateFault(const FaultFacts& facts);

// Whether a SEGV at this address is the thread running off the end of its stack.
bool IsStackOverflow(uintptr_t faultAddress, uintptr_t stackPointer, uintptr_t stackLow);

}  // namespace platform::crash
