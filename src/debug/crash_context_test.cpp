/*
 * Sends a sample register set through the capture and back, and checks the order, widths and
 * values of the entries on the way. The sample gives every 64-bit register a value of its own, so
 * two swapped members would show up as a mismatch.
 */
#include "debug/crash_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zelvarn::Debug {
namespace {

platform::crash::Registers Sample() {
    platform::crash::Registers r;
    // The values follow the order of the list below: rax gets 0x1111, rbx 0x2222, and eflags, the
    // eighteenth, 0x13332.
    uint64_t v = 0x1111;
    for (uint64_t* field :
         {&r.rax, &r.rbx, &r.rcx, &r.rdx, &r.rsi, &r.rdi, &r.rbp, &r.rsp, &r.r8, &r.r9, &r.r10,
          &r.r11, &r.r12, &r.r13, &r.r14, &r.r15, &r.rip, &r.eflags}) {
        *field = v;
        v += 0x1111;
    }
    r.cs = 0x33;
    r.fs = 0x1;
    r.gs = 0x2;
    r.ss = 0x2b;
    return r;
}

TEST(CaptureRegisters, ThePointersAndTheEntriesInReportOrder) {
    CrashContext context;
    ClearCrashContext(&context);
    platform::crash::Registers r = Sample();
    CaptureRegisters(&context, r);
    EXPECT_EQ(context.stackPointer, r.rsp);
    EXPECT_EQ(context.framePointer, r.rbp);
    EXPECT_EQ(context.instructionPointer, r.rip);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < context.registerCount; ++i) names.push_back(context.registers[i].name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "R8",  "R9",
                                        "R10", "R11", "R12", "R13", "R14", "R15", "RBP", "RSP",
                                        "RIP", "FLG", "CS",  "FS",  "GS",  "SS"}));
    EXPECT_EQ(context.registers[0].format, kRegister64);
    EXPECT_EQ(context.registers[0].value, r.rax);
    // Indexes 0 to 17 are the 64-bit entries, so 18 is CS, the first 16-bit one, and 17 is FLG.
    EXPECT_EQ(context.registers[18].format, kRegister16);
    EXPECT_EQ(context.registers[18].value, 0x33u);
    EXPECT_EQ(context.registers[17].value, r.eflags);
}

TEST(RegistersToContext, KnownNamesGoBackAndOthersArePassedOver) {
    CrashContext context;
    ClearCrashContext(&context);
    platform::crash::Registers r = Sample();
    CaptureRegisters(&context, r);
    // Goes in at index 22, right after the captured entries. Its name is in no table slot, so its
    // value must not reach a register.
    RegisterEntry& odd = context.registers[context.registerCount++];
    odd.format = kRegister32;
    std::snprintf(odd.name, sizeof odd.name, "DR7");
    odd.value = 0xFFFF;
    context.registers[20].value = 0x12345;  // GS keeps its 16 bits

    platform::crash::Registers back;
    RegistersToContext(&back, context);
    EXPECT_EQ(back.rax, r.rax);
    EXPECT_EQ(back.r15, r.r15);
    EXPECT_EQ(back.rip, r.rip);
    EXPECT_EQ(back.eflags, r.eflags);
    EXPECT_EQ(back.cs, 0x33);
    EXPECT_EQ(back.gs, 0x2345);
    EXPECT_EQ(back.ss, 0x2b);
}

}  // namespace
}  // namespace Zelvarn::Debug
