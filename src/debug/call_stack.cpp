/*
 * Collects return addresses along the frame-pointer chain, turns a code address into a module and
 * symbol text, and keeps the table of thread start addresses that stack walks test against. That
 * table is shared by the whole process and atomic; CalibrateThreadStarts fills it before it hands
 * out IsThreadStartFrame. CaptureCallStack doesn't consult it: that walk ends on a zero or
 * unreadable frame, a full buffer or the step limit.
 */
#include "debug/call_stack.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/process/capture_stack.h"
#include "core/string/path.h"
#include "debug/dbghelp.h"
#include "platform/crash/loaded_modules.h"
#include "platform/crash/memory_maps.h"
#include "platform/crash/symbols.h"
#include "platform/crash/thread_starts.h"
#include "platform/process/stack_memory.h"

namespace Zelvarn::Debug {

namespace {

constexpr int kMaxCallStackSteps = 128;

std::atomic<uintptr_t> g_threadStarts[kThreadStartSlots];

bool OpenDescribeSymbols() {
    if (platform::crash::SymbolSessionOpen()) return true;
    char exe[4096];
    if (!platform::crash::ReadExecutablePath(exe, sizeof exe)) return false;
    // Cuts the path back to its folder: "/opt/app/tool" becomes "/opt/app/", then "/opt/app".
    char* name = const_cast<char*>(String::FindFileName(exe));
    *name = '\0';
    String::StripTrailingSeparator(exe);
    return platform::crash::OpenSymbolSession(exe);
}

}  // namespace

__attribute__((noinline)) bool CaptureCallStack(uintptr_t* buffer, uint32_t* count) {
    uint32_t capacity = *count;
    *count = 0;
    uintptr_t address = reinterpret_cast<uintptr_t>(&CaptureCallStack);
    auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // Step 0 reads the capture's own frame and stores nothing, so 128 steps give at most 127
    // addresses. With a capacity of 2 the walk ends right after the store in step 2.
    for (int step = 0; step < kMaxCallStackSteps && frame != 0; ++step) {
        if (step > 0 && address != 0) {
            if (*count >= capacity) break;
            buffer[(*count)++] = address;
            if (*count >= capacity) break;
        }
        uintptr_t words[2];
        // The frame value may be garbage where a caller was built without frame pointers, so it is
        // read through a call that can fail instead of being dereferenced.
        if (!platform::process::ReadOwnMemory(frame, words, sizeof words)) break;
        address = words[1];
        frame = words[0];
    }
    return true;
}

void DescribeAddress(char* out, size_t size, uintptr_t address) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!LoadDbgHelp()) return;
    DbgHelpSection section;
    if (!OpenDescribeSymbols()) {
        ReleaseDbgHelp();
        return;
    }
    platform::crash::AddressSymbol symbol;
    bool found = platform::crash::LookupAddress(address, &symbol);
    const char* module = found && symbol.modulePath[0] ? String::FindFileName(symbol.modulePath)
                                                       : "<unknown module>";
    const char* name = found && symbol.symbol[0] ? symbol.symbol : "<unknown symbol>";
    std::snprintf(out, size, "%s %s", module, name);
}

void CalibrateThreadStarts() {
    // Fibers and the C runtime's own thread starts have no counterpart here; those slots
    // stay null and never match.
    uintptr_t addresses[kThreadStartSlots - 1] = {};
    size_t count = platform::crash::CalibrateThreadStartAddresses(addresses, kThreadStartSlots - 1);
    // Every slot is written, so a repeated calibration leaves no stale address behind.
    for (size_t i = 0; i < static_cast<size_t>(kThreadStartSlots); ++i) {
        g_threadStarts[i].store(i < count ? addresses[i] : 0);
    }
    SetThreadStartTest(&IsThreadStartFrame);
}

bool IsThreadStartFrame(uintptr_t address) {
    // Unfilled slots hold 0 and would otherwise match.
    if (address == 0) return false;
    for (const auto& slot : g_threadStarts) {
        if (slot.load() == address) return true;
    }
    return false;
}

bool GetStackBounds(const void* address, uintptr_t* top, uintptr_t* bottom) {
    int local = 0;
    auto where = reinterpret_cast<uintptr_t>(address ? address : &local);
    return platform::crash::FindStackBounds(where, top, bottom);
}

}  // namespace Zelvarn::Debug
