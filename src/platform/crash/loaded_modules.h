#pragma once

#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/elf_notes.h"

// The modules loaded into this process (the program, its shared libraries, the vDSO), as the
// dynamic loader lists them. Uses no heap, so a signal handler can call it.
namespace platform::crash {

struct LoadedModule {
    uintptr_t base = 0;        // where its first loaded segment (the ELF header) is mapped
    uint64_t size = 0;         // from the base to the end of its last loaded segment
    uintptr_t bias = 0;        // added to the file's addresses (dlpi_addr)
    char path[PATH_MAX] = {};  // the file; the program's own from /proc/self/exe
    uint8_t buildId[kMaxBuildIdSize] = {};
    size_t buildIdSize = 0;
};

// Calls the callback for each module in the loader's order (the program first) until it
// answers false. False when the loader lists nothing.
using ModuleCallback = bool (*)(const LoadedModule& module, void* context);
bool ForEachLoadedModule(ModuleCallback callback, void* context);

// The module that holds the address; false when none does.
bool FindLoadedModule(uintptr_t address, LoadedModule* module);

// Whether the address lies in a loaded segment of a module that holds code.
bool IsInLoadedCode(uintptr_t address);

// The program's own file, from /proc/self/exe, NUL-terminated; false when it does not fit.
bool ReadExecutablePath(char* buffer, size_t size);

}  // namespace platform::crash
