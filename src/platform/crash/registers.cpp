/*
 * Turns the register state that Linux keeps in a ucontext_t into the Registers structure. Both
 * entry points share one conversion: a signal handler passes the context it was given, and
 * ReadCurrentRegisters captures one first.
 */
#include "platform/crash/registers.h"

#include <ucontext.h>

#include <cstring>

namespace platform::crash {

void ReadSignalRegisters(const void* signalContext, Registers* out) {
    *out = Registers{};
    // Without a context the result is all zero and hasFpu keeps its default.
    if (!signalContext) return;
    const auto& uc = *static_cast<const ucontext_t*>(signalContext);
    const greg_t* g = uc.uc_mcontext.gregs;
    auto u = [](greg_t v) { return static_cast<uint64_t>(v); };
    out->rax = u(g[REG_RAX]);
    out->rbx = u(g[REG_RBX]);
    out->rcx = u(g[REG_RCX]);
    out->rdx = u(g[REG_RDX]);
    out->rsi = u(g[REG_RSI]);
    out->rdi = u(g[REG_RDI]);
    out->rbp = u(g[REG_RBP]);
    out->rsp = u(g[REG_RSP]);
    out->r8 = u(g[REG_R8]);
    out->r9 = u(g[REG_R9]);
    out->r10 = u(g[REG_R10]);
    out->r11 = u(g[REG_R11]);
    out->r12 = u(g[REG_R12]);
    out->r13 = u(g[REG_R13]);
    out->r14 = u(g[REG_R14]);
    out->r15 = u(g[REG_R15]);
    out->rip = u(g[REG_RIP]);
    out->eflags = u(g[REG_EFL]);
    // cs, gs, fs and (since Linux 4.8) ss, 16 bits each.
    uint64_t segments = u(g[REG_CSGSFS]);
    // Each cast keeps the low 16 bits: 0x002b000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2b.
    out->cs = static_cast<uint16_t>(segments);
    out->gs = static_cast<uint16_t>(segments >> 16);
    out->fs = static_cast<uint16_t>(segments >> 32);
    out->ss = static_cast<uint16_t>(segments >> 48);
    if (uc.uc_mcontext.fpregs) {
        // The copy is raw, so a difference in size must stop the build.
        static_assert(sizeof(*uc.uc_mcontext.fpregs) == sizeof out->fpu);
        std::memcpy(out->fpu, uc.uc_mcontext.fpregs, sizeof out->fpu);
        out->hasFpu = true;
    }
}

void ReadCurrentRegisters(Registers* out) {
    ucontext_t context;
    ::getcontext(&context);
    ReadSignalRegisters(&context, out);
}

}  // namespace platform::crash
