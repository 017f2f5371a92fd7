/*
 * Walks the dynamic loader's module list with dl_iterate_phdr and answers which module holds an
 * address and whether the address is in code. ForEachLoadedModule runs OnModule, which fills one
 * record and hands it to the caller's callback; FindLoadedModule is that walk with MatchModule as
 * the callback. The record is overwritten for the next module, so a callback must copy what it
 * wants to keep. IsInLoadedCode makes a lighter walk of its own that looks only at program
 * headers.
 */
#include "platform/crash/loaded_modules.h"

#include <link.h>
#include <unistd.h>

#include <cstring>

#include "platform/process/stack_memory.h"

namespace platform::crash {

namespace {

constexpr uintptr_t kPageMask = ~uintptr_t{4095};
// Only this much of a note segment is read; a build id that lies further in is not found.
constexpr size_t kMaxNoteBytes = 4096;

struct IterateState {
    ModuleCallback callback = nullptr;
    void* context = nullptr;
    bool stopped = false;
    bool any = false;
    LoadedModule module;  // one record reused, so the loader's callback stays small
};

void ReadBuildId(const dl_phdr_info* info, LoadedModule* module) {
    uint8_t notes[kMaxNoteBytes];
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        size_t size = header.p_memsz < sizeof notes ? header.p_memsz : sizeof notes;
        // Header addresses are relative to the load bias. A segment that cannot be read is
        // skipped, and the next one is tried.
        if (!platform::process::ReadOwnMemory(info->dlpi_addr + header.p_vaddr, notes, size)) {
            continue;
        }
        module->buildIdSize =
            FindGnuBuildId({notes, size}, {module->buildId, sizeof module->buildId});
        // A module can have several note segments, so a size of 0 only means going on to the next.
        if (module->buildIdSize != 0) return;
    }
}

int OnModule(dl_phdr_info* info, size_t, void* raw) {
    auto* state = static_cast<IterateState*>(raw);
    LoadedModule& module = state->module;
    // Clears the path and build id that the previous module left in the shared record.
    module = LoadedModule{};
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        if (header.p_vaddr < low) low = header.p_vaddr;
        if (header.p_vaddr + header.p_memsz > high) high = header.p_vaddr + header.p_memsz;
    }
    // Nothing loadable: the module is passed over without reaching the callback, and the walk goes
    // on.
    if (high == 0) return 0;
    module.bias = info->dlpi_addr;
    // With bias 0, lowest address 0x401234 and highest end 0x405000, the base is 0x401000 and the
    // size 0x4000.
    module.base = info->dlpi_addr + (low & kPageMask);
    module.size = info->dlpi_addr + high - module.base;
    if (info->dlpi_name && info->dlpi_name[0]) {
        size_t length = std::strlen(info->dlpi_name);
        // A longer path is cut to leave room for the NUL.
        if (length >= sizeof module.path) length = sizeof module.path - 1;
        std::memcpy(module.path, info->dlpi_name, length);
        module.path[length] = '\0';
    } else if (!state->any) {
        // The loader lists the program first and with an empty name. A nameless module after it
        // keeps an empty path.
        ReadExecutablePath(module.path, sizeof module.path);
    }
    ReadBuildId(info, &module);
    state->any = true;
    if (!state->callback(module, state->context)) {
        state->stopped = true;
        // Any value other than 0 ends dl_iterate_phdr.
        return 1;
    }
    return 0;
}

struct FindState {
    uintptr_t address = 0;
    LoadedModule* out = nullptr;
    bool found = false;
};

bool MatchModule(const LoadedModule& module, void* raw) {
    auto* state = static_cast<FindState*>(raw);
    // The comparison comes before the subtraction, so the difference cannot wrap; the end itself
    // is outside.
    if (state->address >= module.base && state->address - module.base < module.size) {
        *state->out = module;
        state->found = true;
        return false;
    }
    return true;
}

// The address doubles as the answer: it is set to 0 once a segment holds it. Each executable
// segment is tested by itself, so data and gaps inside a module do not count.
int OnCodeSegments(dl_phdr_info* info, size_t, void* raw) {
    auto* address = static_cast<uintptr_t*>(raw);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
        uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (*address >= start && *address - start < header.p_memsz) {
            *address = 0;
            return 1;
        }
    }
    return 0;
}

}  // namespace

bool IsInLoadedCode(uintptr_t address) {
    // 0 is the mark for "found", so it could not be told from a hit.
    if (address == 0) return false;
    ::dl_iterate_phdr(&OnCodeSegments, &address);
    return address == 0;
}

bool ReadExecutablePath(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    ssize_t length = ::readlink("/proc/self/exe", buffer, size);
    // readlink adds no NUL and cuts silently, so a full buffer may hold only part of the path. A
    // buffer of 10 takes at most 9 characters.
    if (length <= 0 || static_cast<size_t>(length) >= size) {
        buffer[0] = '\0';
        return false;
    }
    buffer[length] = '\0';
    return true;
}

bool ForEachLoadedModule(ModuleCallback callback, void* context) {
    // Holds a whole module record, path buffer included, on the caller's stack; ReadBuildId adds
    // its 4096-byte buffer during the walk.
    IterateState state;
    state.callback = callback;
    state.context = context;
    ::dl_iterate_phdr(&OnModule, &state);
    // Also true when the callback stopped at the first module.
    return state.any;
}

bool FindLoadedModule(uintptr_t address, LoadedModule* module) {
    FindState state;
    state.address = address;
    state.out = module;
    // The caller's record is written only on a match.
    ForEachLoadedModule(&MatchModule, &state);
    return state.found;
}

}  // namespace platform::crash
