#pragma once

#include <cstdint>

#include "debug/exception.h"
#include "platform/crash/registers.h"

// The thread information a crash report is written from: the registers as a named list, the
// crashed thread and the exception.
namespace Zelvarn::Debug {

// Format bytes of a register entry: 0x01 and the width bit.
inline constexpr uint8_t kRegister8 = 0x09;
inline constexpr uint8_t kRegister16 = 0x11;
inline constexpr uint8_t kRegister32 = 0x21;
inline constexpr uint8_t kRegister64 = 0x41;

inline constexpr int kMaxRegisterEntries = 128;

struct RegisterEntry {
    uint8_t format = 0;
    char name[8] = {};  // up to 7 characters
    uint64_t value = 0;
};

struct CrashContext {
    uintptr_t stackPointer = 0;
    uintptr_t framePointer = 0;
    uintptr_t instructionPointer = 0;
    uint32_t registerCount = 0;
    RegisterEntry registers[kMaxRegisterEntries];
    uint32_t crashedThreadId = 0;
    ExceptionPointers* exceptionPointers = nullptr;  // null when not taken from an exception
};

// Empties the context (no registers, no exception).
void ClearCrashContext(CrashContext* context);

// The pointers and the entries in report order: RAX RBX RCX RDX RSI RDI R8-R15, RBP RSP RIP
// FLG (64-bit), CS, FS GS and SS (16-bit); registers x86-64 has no use for (DS, ES) are left
// out.
void CaptureRegisters(CrashContext* out, const platform::crash::Registers& registers);

// The entries back into registers: each known name is stored, the others are passed over.
void RegistersToContext(platform::crash::Registers* out, const CrashContext& context);

}  // namespace Zelvarn::Debug
