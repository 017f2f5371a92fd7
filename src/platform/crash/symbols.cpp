/*
 * Turns code addresses into module, symbol and source line through one process-wide libdwfl
 * session. Opening it reports the modules mapped at that moment; lookups then go from address to
 * module, and from the module to symbol and line separately, so either may be missing. Results are
 * copied into fixed buffers and cut to fit. The session pointer is a plain global without a lock,
 * so calls must not overlap.
 */
#include "platform/crash/symbols.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform::crash {

namespace {

Dwfl* g_session = nullptr;
char g_searchPath[1024] = {};
// The callbacks take the address of a char pointer, so the path needs this variable besides its
// buffer.
char* g_searchPathPointer = nullptr;

// Only the modules' own files and the search path: no network look-up of debug files.
int FindDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                  GElf_Word, char**) {
    return -1;
}

const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = FindDebugInfo,
    .section_address = nullptr,
    .debuginfo_path = &g_searchPathPointer,
};

// Always terminates the output unless size is 0, and treats a null text as empty. With size 8 and
// a text of 31 characters, length becomes 7 and the terminator goes into out[7].
void CopyText(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t length = text ? std::strlen(text) : 0;
    if (length >= size) length = size - 1;
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

bool OpenSymbolSession(const char* searchPath) {
    // An open session is kept as it is, so a different searchPath has no effect until the session
    // is closed.
    if (g_session) return true;
    CopyText(g_searchPath, sizeof g_searchPath, searchPath);
    g_searchPathPointer = g_searchPath[0] ? g_searchPath : nullptr;
    Dwfl* session = dwfl_begin(&kCallbacks);
    if (!session) return false;
    if (dwfl_linux_proc_report(session, ::getpid()) != 0 ||
        dwfl_report_end(session, nullptr, nullptr) != 0) {
        // The global is set only after both report steps succeed, so a failed attempt leaves no
        // half-built session and a later call can try again.
        dwfl_end(session);
        return false;
    }
    g_session = session;
    return true;
}

void CloseSymbolSession() {
    if (!g_session) return;
    dwfl_end(g_session);
    g_session = nullptr;
}

bool SymbolSessionOpen() {
    return g_session != nullptr;
}

void DemangleSymbol(const char* name, char* out, size_t size) {
    if (!out || size == 0) return;
    int status = -1;
    char* demangled = nullptr;
    // The prefix check matters because __cxa_demangle also accepts bare type codes: a C function
    // named "i" would come back as "int".
    if (name && name[0] == '_' && name[1] == 'Z') {
        demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    }
    CopyText(out, size, status == 0 && demangled ? demangled : name);
    // The demangled text is malloc'ed by the ABI call and belongs to this function; freeing null
    // is harmless.
    std::free(demangled);
}

bool LookupAddress(uintptr_t address, AddressSymbol* out) {
    *out = AddressSymbol{};
    if (!g_session) return false;
    Dwfl_Module* module = dwfl_addrmodule(g_session, address);
    if (!module) return false;
    Dwarf_Addr start = 0;
    const char* path =
        dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
    CopyText(out->modulePath, sizeof out->modulePath, path);
    out->moduleBase = static_cast<uintptr_t>(start);

    GElf_Off offset = 0;
    GElf_Sym symbol;
    const char* name =
        dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
    // Without a symbol the name stays "" and the displacement 0, yet the lookup still succeeds
    // with the module alone.
    if (name) {
        DemangleSymbol(name, out->symbol, sizeof out->symbol);
        out->displacement = offset;
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
        int number = 0;
        const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
        if (file) {
            CopyText(out->sourceFile, sizeof out->sourceFile, file);
            out->line = number > 0 ? static_cast<uint32_t>(number) : 0;
        }
    }
    return true;
}

}  // namespace platform::crash
