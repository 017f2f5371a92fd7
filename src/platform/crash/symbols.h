#pragma once

#include <cstddef>
#include <cstdint>

// Symbol and source-line lookup for code addresses of this process (the stand-in for the
// debug-help library's symbol functions), over the modules' symbol tables and DWARF line
// tables (libdw). One session per process; the caller serialises the calls.
namespace platform::crash {

// Reports the process's modules to a new session; true when one is open (also when it already
// was). Separate debug files are looked for in searchPath (may be null) besides the modules.
bool OpenSymbolSession(const char* searchPath);
void CloseSymbolSession();
bool SymbolSessionOpen();

struct AddressSymbol {
    char modulePath[1024] = {};  // the module's file, "" when no module holds the address
    uintptr_t moduleBase = 0;
    char symbol[1024] = {};      // demangled; "" when none is known
    uint64_t displacement = 0;   // from the symbol's start
    char sourceFile[1024] = {};  // "" when no line is known
    uint32_t line = 0;
};

// Looks the address up in the open session; false without a session or a module for it.
bool LookupAddress(uintptr_t address, AddressSymbol* out);

// The demangled form of a C++ symbol name (the name itself when it is not one), cut to size.
void DemangleSymbol(const char* name, char* out, size_t size);

}  // namespace platform::crash
