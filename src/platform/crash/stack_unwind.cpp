#include "platform/crash/stack_unwind.h"

#include <ucontext.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstring>

#include "platform/crash/loaded_modules.h"
#include "platform/process/stack_memory.h"

namespace platform::crash {

namespace {

size_t Walk(unw_cursor_t* cursor, UnwoundFrame* frames, size_t max, size_t skip, bool firstExact) {
    size_t count = 0;
    bool nextExact = firstExact;
    for (size_t step = 0; step < kMaxUnwindSteps && count < max; ++step) {
        unw_word_t pc = 0;
        unw_word_t sp = 0;
        unw_word_t fp = 0;
        if (unw_get_reg(cursor, UNW_REG_IP, &pc) != 0 || pc == 0) break;
        unw_get_reg(cursor, UNW_REG_SP, &sp);
        unw_get_reg(cursor, UNW_X86_64_RBP, &fp);
        bool signalFrame = unw_is_signal_frame(cursor) > 0;
        if (step >= skip && !signalFrame) {
            frames[count].pc = pc;
            frames[count].sp = sp;
            frames[count].fp = fp;
            frames[count].exact = nextExact;
            ++count;
        }
        // The frame above a signal trampoline stopped at its instruction, not after a call.
        nextExact = signalFrame;
        if (unw_step(cursor) <= 0) break;
    }
    return count;
}

}  // namespace

size_t UnwindFromContext(const void* signalContext, UnwoundFrame* frames, size_t max) {
    if (!signalContext || !frames || max == 0) return 0;
    const auto& context = *static_cast<const ucontext_t*>(signalContext);
    // libunwind keeps the registers it is given; on x86-64 its context is a ucontext_t.
    unw_context_t copy;
    std::memcpy(&copy, &context, sizeof copy < sizeof context ? sizeof copy : sizeof context);
    // A stack pointer that does not point at memory (a stack overflow ran past the stack's
    // end) would fault inside the walk. The frame pointer still leads to the caller, whose
    // frame lies on readable stack: the walk goes on from there.
    uintptr_t sp = static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
    uintptr_t word = 0;
    if (!platform::process::ReadOwnMemory(sp, &word, sizeof word)) {
        const uintptr_t fp = static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RBP]);
        frames[0] = UnwoundFrame{static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]), sp,
                                 fp, true};
        uintptr_t link[2] = {0, 0};  // the caller's frame pointer, the return address
        if (max == 1 || fp <= sp || fp % sizeof(uintptr_t) != 0 ||
            !platform::process::ReadOwnMemory(fp, link, sizeof link) || link[1] == 0)
            return 1;
        auto& caller = reinterpret_cast<ucontext_t&>(copy);
        caller.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(link[1]);
        caller.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(fp + sizeof link);
        caller.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(link[0]);
        unw_cursor_t cursor;
        if (unw_init_local2(&cursor, &copy, 0) != 0) return 1;
        return 1 + Walk(&cursor, frames + 1, max - 1, 0, false);
    }
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, &copy, UNW_INIT_SIGNAL_FRAME) != 0) return 0;
    uintptr_t pc = static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
    if (IsInLoadedCode(pc)) return Walk(&cursor, frames, max, 0, true);

    // The instruction is not in any module's code: a call into memory that holds none. The
    // caller's return address is then the word at the stack pointer.
    uintptr_t returnAddress = 0;
    frames[0] = UnwoundFrame{static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]), sp,
                             static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RBP]), true};
    if (max == 1 || !platform::process::ReadOwnMemory(sp, &returnAddress, sizeof returnAddress)) {
        return 1;
    }
    auto& caller = reinterpret_cast<ucontext_t&>(copy);
    caller.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(returnAddress);
    caller.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp + sizeof returnAddress);
    if (unw_init_local2(&cursor, &copy, 0) != 0) return 1;
    return 1 + Walk(&cursor, frames + 1, max - 1, 0, false);
}

size_t UnwindHere(UnwoundFrame* frames, size_t max, size_t skip) {
    if (!frames || max == 0) return 0;
    unw_context_t context;
    if (unw_getcontext(&context) != 0) return 0;
    unw_cursor_t cursor;
    if (unw_init_local(&cursor, &context) != 0) return 0;
    // Step 0 is this function itself.
    return Walk(&cursor, frames, max, skip + 1, false);
}

}  // namespace platform::crash
