/*
 * Turns the raw facts of a fault signal into a Windows exception code, with two parameters for an
 * access violation. TranslateFault goes by the signal first and by si_code second; for a SIGSEGV
 * raised by a page fault it asks IsStackOverflow before settling on an access violation. Nothing
 * here keeps state or calls into the system.
 */
#include "platform/crash/fault_codes.h"

#include <signal.h>

namespace platform::crash {

namespace {

// Bits of the x86 page-fault error code: bit 1 is set for a write, bit 4 for an instruction fetch.
constexpr uint64_t kPageFaultWrite = 1u << 1;
constexpr uint64_t kPageFaultFetch = 1u << 4;
constexpr uintptr_t kPage = 4096;
// A frame that overflows can reach this far below the stack pointer before it touches memory.
constexpr uintptr_t kFrameReach = 64 * 1024;

// Only these codes come with a fault address and error bits worth reading. A general protection
// fault, for one, arrives as SI_KERNEL.
bool IsPageFault(int signalCode) {
    return signalCode == SEGV_MAPERR || signalCode == SEGV_ACCERR
#ifdef SEGV_PKUERR
           || signalCode == SEGV_PKUERR
#endif
        ;
}

}  // namespace

// Either test is enough. With stackLow 0x70000000 the first accepts 0x6FF00000 up to 0x70000FFF.
// The second accepts from 64 KiB below the stack pointer to one page above it. The reach is added
// to the fault address rather than subtracted from the bound, so a small bound cannot wrap below
// zero.
bool IsStackOverflow(uintptr_t faultAddress, uintptr_t stackPointer, uintptr_t stackLow) {
    // A null access is never an overflow, even if the stack pointer is itself 0 or close to it.
    if (faultAddress == 0) return false;
    bool nearLowEnd = stackLow != 0 && faultAddress < stackLow + kPage &&
                      faultAddress + kStackGuardReach >= stackLow;
    // A fault just below the stack pointer is a frame that did not fit (also where the bounds
    // are not known, or an alloca jumped past them).
    bool belowStackPointer =
        faultAddress <= stackPointer + kPage && faultAddress + kFrameReach >= stackPointer;
    return nearLowEnd || belowStackPointer;
}

ExceptionCode TranslateFault(const FaultFacts& f) {
    ExceptionCode out;
    switch (f.signal) {
        case SIGSEGV:
            // Has to come first: a hit on the stack guard carries the same signal and codes as any
            // other bad access. It leaves the parameter count at 0.
            if (IsPageFault(f.signalCode) &&
                IsStackOverflow(f.faultAddress, f.stackPointer, f.stackLow)) {
                out.code = kStackOverflow;
                break;
            }
            out.code = kAccessViolation;
            out.parameterCount = 2;
            // For other codes both parameters stay 0, which reads as a read of address 0.
            if (IsPageFault(f.signalCode)) {
                // Error bits 0x15 contain the fetch bit and give 8, 0x6 the write bit and give 1;
                // 0x4 has neither, so the parameter keeps its 0, a read.
                if (f.pageFaultBits & kPageFaultFetch) {
                    out.parameters[0] = kAccessExecute;
                } else if (f.pageFaultBits & kPageFaultWrite) {
                    out.parameters[0] = kAccessWrite;
                }
                out.parameters[1] = f.faultAddress;
            }
            break;
        case SIGBUS:
            out.code = f.signalCode == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
            break;
        case SIGILL:
            out.code = f.signalCode == ILL_PRVOPC ? kPrivilegedInstruction : kIllegalInstruction;
            break;
        case SIGFPE:
            switch (f.signalCode) {
                case FPE_INTOVF:
                    out.code = kIntOverflow;
                    break;
                case FPE_FLTDIV:
                    out.code = kFltDivideByZero;
                    break;
                case FPE_FLTOVF:
                    out.code = kFltOverflow;
                    break;
                case FPE_FLTUND:
                    out.code = kFltUnderflow;
                    break;
                case FPE_FLTRES:
                    out.code = kFltInexactResult;
                    break;
                case FPE_FLTINV:
                    out.code = kFltInvalidOperation;
                    break;
                case FPE_FLTSUB:
                    out.code = kArrayBoundsExceeded;
                    break;
                // FPE_INTDIV ends here, and so does the 0 that the signal handler passes for a
                // SIGFPE sent by a process.
                default:
                    out.code = kIntDivideByZero;
                    break;
            }
            break;
        case SIGTRAP:
            out.code = f.signalCode == TRAP_TRACE ? kSingleStep : kBreakpoint;
            break;
        default:
            // SIGABRT takes this path, as does a signal with no case above.
            out.code = kFatalAppExit;
            break;
    }
    return out;
}

}  // namespace platform::crash
