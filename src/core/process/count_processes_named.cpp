/*
 * Counts the other processes with a given name, ignoring case, in one pass over a process
 * snapshot.
 */
#include "core/process/process_snapshot.h"
#include "core/string/compare.h"
#include "platform/process/process_system.h"

namespace Zelvarn::System {

bool CountProcessesNamed(const char* name, uint32_t* count) {
    if (!name) return false;
    uint32_t self = platform::process::CurrentProcessSystem().CurrentProcessId();
    ProcessSnapshot* snapshot = nullptr;
    uint32_t pid = 0;
    char found[kProcessNameSize];
    for (bool more = FirstProcess(&snapshot, &pid, found); more;
         more = NextProcess(snapshot, &pid, found)) {
        // Adds to *count without clearing it, so the caller sets the starting value.
        if (pid != self && String::EqualNoCase(found, name)) ++*count;
    }
    // Still null: there is nothing to close.
    if (!snapshot) return false;
    CloseSnapshot(snapshot);
    return true;
}

}  // namespace Zelvarn::System
