#pragma once

#include <cstdint>

// An x86-64 thread's registers as plain values (the stand-in for the thread CONTEXT).
namespace platform::crash {

struct Registers {
    uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
    uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
    uint64_t rip = 0;
    uint64_t eflags = 0;
    uint16_t cs = 0, fs = 0, gs = 0, ss = 0;
    // The FXSAVE image of the x87, MMX and SSE state (what the kernel saves for a signal).
    bool hasFpu = false;
    uint8_t fpu[512] = {};
};

// The registers of a signal context (the ucontext_t a handler is given).
void ReadSignalRegisters(const void* signalContext, Registers* out);

// The calling thread's registers at this call.
void ReadCurrentRegisters(Registers* out);

}  // namespace platform::crash
