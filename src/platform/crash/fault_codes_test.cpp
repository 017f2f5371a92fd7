/*
 * Checks the fault translation and the stack overflow test on hand-made facts; no signal is
 * raised. The table pairs each set of facts with the expected code and parameters, and the second
 * test probes the edges of the two address windows.
 */
#include "platform/crash/fault_codes.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace platform::crash {
namespace {

TEST(TranslateFault, SignalsBecomeTheWindowsCodes) {
    constexpr uintptr_t kSp = 0x7ffd'0000'0000;
    // 8 MiB below kSp. Fault addresses such as 0x10 are far from both, so neither stack window
    // catches them.
    constexpr uintptr_t kLow = 0x7ffc'ff80'0000;
    struct Case {
        const char* what;
        // In the order of FaultFacts, the fourth value being the page-fault error bits. The
        // general protection row sets the write bit yet expects access 0, because its si_code is
        // not a page fault. The row with kSp - 9000 has no known stack bounds, so only the 64 KiB
        // window below the stack pointer can match.
        FaultFacts facts;
        uint32_t code;
        uint32_t count;
        uintptr_t access;
        uintptr_t address;
    } cases[] = {
        {"read", {SIGSEGV, SEGV_MAPERR, 0x10, 0x4, kSp, kLow}, kAccessViolation, 2, 0, 0x10},
        {"write", {SIGSEGV, SEGV_ACCERR, 0x20, 0x6, kSp, kLow}, kAccessViolation, 2, 1, 0x20},
        {"execute", {SIGSEGV, SEGV_ACCERR, 0x30, 0x15, kSp, kLow}, kAccessViolation, 2, 8, 0x30},
        {"general protection", {SIGSEGV, SI_KERNEL, 0, 0x6, kSp, 0}, kAccessViolation, 2, 0, 0},
        {"guard below the stack",
         {SIGSEGV, SEGV_MAPERR, kLow - 8, 0x6, kLow + 64, kLow},
         kStackOverflow,
         0,
         0,
         0},
        {"frame past the stack pointer",
         {SIGSEGV, SEGV_MAPERR, kSp - 9000, 0x6, kSp, 0},
         kStackOverflow,
         0,
         0,
         0},
        {"misaligned", {SIGBUS, BUS_ADRALN, 0x11, 0, kSp, 0}, kDatatypeMisalignment, 0, 0, 0},
        {"bus error", {SIGBUS, BUS_ADRERR, 0x11, 0, kSp, 0}, kInPageError, 0, 0, 0},
        {"illegal", {SIGILL, ILL_ILLOPN, 0, 0, kSp, 0}, kIllegalInstruction, 0, 0, 0},
        {"privileged", {SIGILL, ILL_PRVOPC, 0, 0, kSp, 0}, kPrivilegedInstruction, 0, 0, 0},
        {"divide by zero", {SIGFPE, FPE_INTDIV, 0, 0, kSp, 0}, kIntDivideByZero, 0, 0, 0},
        {"overflow", {SIGFPE, FPE_INTOVF, 0, 0, kSp, 0}, kIntOverflow, 0, 0, 0},
        {"float divide", {SIGFPE, FPE_FLTDIV, 0, 0, kSp, 0}, kFltDivideByZero, 0, 0, 0},
        {"breakpoint", {SIGTRAP, TRAP_BRKPT, 0, 0, kSp, 0}, kBreakpoint, 0, 0, 0},
        {"abort", {SIGABRT, SI_TKILL, 0, 0, kSp, 0}, kFatalAppExit, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ExceptionCode e = TranslateFault(c.facts);
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.parameterCount, c.count) << c.what;
        // Only access violations carry parameters; the zeros in the other rows are not compared.
        if (c.count == 2) {
            EXPECT_EQ(e.parameters[0], c.access) << c.what;
            EXPECT_EQ(e.parameters[1], c.address) << c.what;
        }
    }
}

TEST(IsStackOverflow, OnlyNearTheStackEnd) {
    constexpr uintptr_t kLow = 0x7000'0000;
    // 16 MiB above kLow, so the window around the stack pointer cannot decide the cases near the
    // low end.
    constexpr uintptr_t kSp = 0x7100'0000;
    EXPECT_TRUE(IsStackOverflow(kLow - 1, kSp, kLow));
    // Still inside the lowest page of the stack, which counts as its end.
    EXPECT_TRUE(IsStackOverflow(kLow + 100, kSp, kLow));
    // One page beyond the 1 MiB reach below the stack.
    EXPECT_FALSE(IsStackOverflow(kLow - kStackGuardReach - 4096, kSp, kLow));
    EXPECT_FALSE(IsStackOverflow(0, kSp, kLow));
    // With unknown bounds, only closeness to the stack pointer counts.
    EXPECT_FALSE(IsStackOverflow(0x1000, kSp, 0));
    // Two pages above the stack pointer, where one is tolerated.
    EXPECT_FALSE(IsStackOverflow(kSp + 2 * 4096, kSp, 0));
}

}  // namespace
}  // namespace platform::crash
