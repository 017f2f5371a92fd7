/*
 * Lists the loaded ELF modules and writes them as one key block. EnumerateModules walks the
 * loader's list, OnLoadedModule turns each entry into a ModuleRecord for the callback, and the
 * report's callback adds a formatted line to a static buffer that WriteModuleBlock writes out at
 * the end. ReadModuleInfo builds the same record for a single base. As the buffer is shared, two
 * blocks must not be built at once.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/string/bounded.h"
#include "core/string/path.h"
#include "debug/report.h"
#include "platform/crash/loaded_modules.h"
#include "platform/process/stack_memory.h"

namespace Zelvarn::Debug {

namespace {

constexpr size_t kModuleTextSize = 256 * 1024;
char g_moduleText[kModuleTextSize];

// Fields not set below stay 0 from the memset: signature, age, timeStamp and stampBuildId. The
// build id is cut to 64 bytes, and an id shorter than 16 bytes leaves the end of guid zero.
void FillFromLoaded(const platform::crash::LoadedModule& module, ModuleRecord* record) {
    std::memset(record, 0, sizeof *record);
    record->base = module.base;
    record->sizeOfImage = static_cast<uint32_t>(module.size);
    const char* name = String::FindFileName(module.path);
    String::Copy(sizeof record->moduleName, record->moduleName, name);
    // The symbols are in the module's own file.
    String::Copy(sizeof record->debugFileName, record->debugFileName, name);
    size_t idSize = module.buildIdSize < sizeof record->gnuBuildId ? module.buildIdSize
                                                                   : sizeof record->gnuBuildId;
    std::memcpy(record->gnuBuildId, module.buildId, idSize);
    record->gnuBuildIdSize = static_cast<uint32_t>(idSize);
    std::memcpy(record->guid, module.buildId, idSize < 16 ? idSize : 16);
}

// Accepts the ELF magic followed by class 1 (32-bit) or 2 (64-bit). The checked read makes an
// unreadable base answer false.
bool HasElfHeader(uintptr_t base) {
    uint8_t magic[5];
    if (!platform::process::ReadOwnMemory(base, magic, sizeof magic)) return false;
    // The literal is split because E is a hex digit and would otherwise become part of the \x
    // escape.
    return std::memcmp(magic,
                       "\x7f"
                       "ELF",
                       4) == 0 &&
           (magic[4] == 1 || magic[4] == 2);
}

// Carries the callback and its context through the walk's single pointer. The one record is
// refilled for each module, so a callback must copy what it wants to keep.
struct EnumerateState {
    bool (*callback)(const ModuleRecord&, void*) = nullptr;
    void* context = nullptr;
    ModuleRecord record;
};

bool OnLoadedModule(const platform::crash::LoadedModule& module, void* raw) {
    auto* state = static_cast<EnumerateState*>(raw);
    // A module without a path or an ELF header is passed over; true keeps the walk going, and only
    // the callback ends it early.
    if (!module.path[0] || !HasElfHeader(module.base)) return true;
    FillFromLoaded(module, &state->record);
    return state->callback(state->record, state->context);
}

struct BlockState {
    size_t used = 0;
};

bool AppendModuleLine(const ModuleRecord& record, void* raw) {
    auto* state = static_cast<BlockState*>(raw);
    char line[1024];
    FormatModuleLine(record, line, sizeof line);
    size_t length = std::strlen(line);
    // Needs room for CR, LF and the NUL. Answering false ends the walk, so the list stops after
    // its last whole line.
    if (state->used + length + 3 > kModuleTextSize) return false;
    std::memcpy(g_moduleText + state->used, line, length);
    state->used += length;
    g_moduleText[state->used++] = '\r';
    g_moduleText[state->used++] = '\n';
    // Not counted in used, so the next line overwrites it.
    g_moduleText[state->used] = '\0';
    return true;
}

}  // namespace

bool ReadModuleInfo(uintptr_t base, ModuleRecord* record) {
    if (!HasElfHeader(base)) return false;
    platform::crash::LoadedModule module;
    // The lookup accepts addresses inside a module, so the base is compared to refuse those. On
    // failure the record is left untouched.
    if (!platform::crash::FindLoadedModule(base, &module) || module.base != base) return false;
    FillFromLoaded(module, record);
    return true;
}

bool EnumerateModules(bool (*callback)(const ModuleRecord& record, void* context), void* context) {
    EnumerateState state;
    state.callback = callback;
    state.context = context;
    return platform::crash::ForEachLoadedModule(&OnLoadedModule, &state);
}

void FormatModuleLine(const ModuleRecord& r, char* out, size_t size) {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    // The first three groups are read as numbers in the machine's byte order, so on x86-64 their
    // bytes print reversed; the last eight print in order.
    std::memcpy(&data1, r.guid, 4);
    std::memcpy(&data2, r.guid + 4, 2);
    std::memcpy(&data3, r.guid + 6, 2);
    const uint8_t* g = r.guid + 8;
    int used = std::snprintf(out, size,
                             "DBG-MODULE<%016" PRIXPTR
                             " %08x \"%s\" \"%s\" %u {%08x-%04x-%04x-"
                             "%02x%02x%02x%02x%02x%02x%02x%02x} %u %u",
                             r.base, r.sizeOfImage, r.moduleName, r.debugFileName, r.signature,
                             data1, data2, data3, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7],
                             r.age, r.timeStamp);
    // snprintf returns the length the full text needs. At size or more the line was cut, and out +
    // used would point past the buffer.
    if (used < 0 || static_cast<size_t>(used) >= size) return;
    if (r.stampBuildId != 0) {
        used += std::snprintf(out + used, size - used, " %8x", r.stampBuildId);
        if (static_cast<size_t>(used) >= size) return;
    }
    std::snprintf(out + used, size - used, ">");
}

void WriteModuleBlock(ScrutorReport* report) {
    BlockState state;
    // Without this, a walk that adds no line would write the previous list again.
    g_moduleText[0] = '\0';
    EnumerateModules(&AppendModuleLine, &state);
    WriteKeyBlock(report, "Scrutor.DebugModules", g_moduleText);
}

}  // namespace Zelvarn::Debug
