/*
 * Converts between a register set and the named list in a crash context, both ways through one
 * table that ties each name to a width and a member. The table's order is the order of the
 * captured entries, while the way back goes by name and not by position. CaptureRegisters leaves
 * the thread id and the exception as they are, so a reused context has to be cleared first.
 */
#include "debug/crash_context.h"

#include <cstring>

namespace Zelvarn::Debug {

namespace {

using platform::crash::Registers;

// One of the two member pointers is set and the other is null. Both directions test wide to
// choose, so a 16-bit register must leave it null.
struct Slot {
    const char* name;
    uint8_t format;
    uint64_t Registers::*wide;
    uint16_t Registers::*narrow;
};

constexpr Slot kSlots[] = {
    {"RAX", kRegister64, &Registers::rax, nullptr},
    {"RBX", kRegister64, &Registers::rbx, nullptr},
    {"RCX", kRegister64, &Registers::rcx, nullptr},
    {"RDX", kRegister64, &Registers::rdx, nullptr},
    {"RSI", kRegister64, &Registers::rsi, nullptr},
    {"RDI", kRegister64, &Registers::rdi, nullptr},
    {"R8", kRegister64, &Registers::r8, nullptr},
    {"R9", kRegister64, &Registers::r9, nullptr},
    {"R10", kRegister64, &Registers::r10, nullptr},
    {"R11", kRegister64, &Registers::r11, nullptr},
    {"R12", kRegister64, &Registers::r12, nullptr},
    {"R13", kRegister64, &Registers::r13, nullptr},
    {"R14", kRegister64, &Registers::r14, nullptr},
    {"R15", kRegister64, &Registers::r15, nullptr},
    {"RBP", kRegister64, &Registers::rbp, nullptr},
    {"RSP", kRegister64, &Registers::rsp, nullptr},
    {"RIP", kRegister64, &Registers::rip, nullptr},
    {"FLG", kRegister64, &Registers::eflags, nullptr},
    {"CS", kRegister16, nullptr, &Registers::cs},
    {"FS", kRegister16, nullptr, &Registers::fs},
    {"GS", kRegister16, nullptr, &Registers::gs},
    {"SS", kRegister16, nullptr, &Registers::ss},
};

}  // namespace

void ClearCrashContext(CrashContext* context) {
    std::memset(static_cast<void*>(context), 0, sizeof *context);
}

void CaptureRegisters(CrashContext* out, const Registers& registers) {
    out->stackPointer = registers.rsp;
    out->framePointer = registers.rbp;
    out->instructionPointer = registers.rip;
    out->registerCount = 0;
    for (const Slot& slot : kSlots) {
        RegisterEntry& entry = out->registers[out->registerCount++];
        entry = RegisterEntry{};
        entry.format = slot.format;
        // At most 7 characters are copied into an entry that was just zeroed, so the name stays
        // terminated.
        std::strncpy(entry.name, slot.name, sizeof entry.name - 1);
        entry.value = slot.wide ? registers.*slot.wide : registers.*slot.narrow;
    }
}

void RegistersToContext(Registers* out, const CrashContext& context) {
    *out = Registers{};
    uint32_t count = context.registerCount;
    // The count is taken from the context and could exceed the array: 200 is treated as 128.
    if (count > kMaxRegisterEntries) count = kMaxRegisterEntries;
    for (uint32_t i = 0; i < count; ++i) {
        const RegisterEntry& entry = context.registers[i];
        for (const Slot& slot : kSlots) {
            // The compare is bounded by the field, since a name that fills all 8 characters has no
            // terminator. If a name occurs twice, the later entry wins.
            if (std::strncmp(entry.name, slot.name, sizeof entry.name) != 0) continue;
            if (slot.wide) {
                out->*slot.wide = entry.value;
            } else {
                out->*slot.narrow = static_cast<uint16_t>(entry.value);
            }
        }
    }
}

}  // namespace Zelvarn::Debug
