/*
 * Walks a process list that is copied once, so later starts and exits do not disturb the walk.
 * FirstProcess fills the snapshot and hands it to the caller, and each further step advances its
 * shared position until CloseSnapshot frees it. Wide and ANSI walks differ only in how TakeNext
 * converts the name.
 */
#include "core/process/process_snapshot.h"

#include <memory>
#include <string>
#include <vector>

#include "core/string/ansi.h"
#include "core/string/bounded.h"
#include "platform/process/process_system.h"

namespace Zelvarn::System {

struct ProcessSnapshot {
    std::vector<platform::process::ProcessEntry> entries;
    size_t next = 0;
    bool wideNames = true;
};

namespace {

// The wide form: the name is Unicode already, so it is only bounded to the buffer.
void ConvertProcessEntry(const platform::process::ProcessEntry& entry, uint32_t* pid, char* name) {
    *pid = entry.pid;
    String::Copy(kProcessNameSize, name, entry.name.c_str());
}

bool TakeNext(ProcessSnapshot* snapshot, uint32_t* pid, char* name) {
    // The position is left alone at the end, so further calls keep returning false.
    if (!snapshot || snapshot->next >= snapshot->entries.size()) return false;
    const platform::process::ProcessEntry& entry = snapshot->entries[snapshot->next++];
    if (snapshot->wideNames) {
        ConvertProcessEntry(entry, pid, name);
    } else {
        *pid = entry.pid;
        // AnsiToUtf8 is not told the buffer size, so the sizes must agree at compile time.
        static_assert(kAnsiToUtf8Size == kProcessNameSize);
        AnsiToUtf8(name, entry.name.c_str());
    }
    return true;
}

}  // namespace

bool FirstProcess(ProcessSnapshot** snapshot, uint32_t* pid, char* name) {
    *snapshot = nullptr;
    platform::process::ProcessSystem& system = platform::process::CurrentProcessSystem();
    // Until release, a failed listing frees the snapshot and leaves the caller's pointer null.
    auto taken = std::make_unique<ProcessSnapshot>();
    if (!system.ListProcesses(&taken->entries)) return false;
    taken->wideNames = system.HasWideProcessNames();
    *snapshot = taken.release();
    // An empty list also gives false here, but the caller already owns the snapshot and must close
    // it.
    return (*snapshot)->wideNames ? TakeNext(*snapshot, pid, name)
                                  : FirstProcessAnsi(*snapshot, pid, name);
}

bool NextProcess(ProcessSnapshot* snapshot, uint32_t* pid, char* name) {
    return TakeNext(snapshot, pid, name);
}

void CloseSnapshot(ProcessSnapshot* snapshot) {
    delete snapshot;
}

bool FirstProcessAnsi(ProcessSnapshot* snapshot, uint32_t* pid, char* name) {
    if (!snapshot) return false;
    snapshot->next = 0;
    snapshot->wideNames = false;
    return TakeNext(snapshot, pid, name);
}

bool NextProcessAnsi(ProcessSnapshot* snapshot, uint32_t* pid, char* name) {
    if (!snapshot) return false;
    // Only the conversion changes; the walk goes on from the current position.
    snapshot->wideNames = false;
    return TakeNext(snapshot, pid, name);
}

}  // namespace Zelvarn::System
