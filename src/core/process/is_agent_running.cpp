/*
 * Looks for a fixed program name in a process snapshot, ignoring case, and stops at the first
 * match.
 */
#include "core/process/process_snapshot.h"
#include "core/string/compare.h"
#include "core/string/path.h"

namespace Zelvarn::System {

bool IsAgentRunning() {
    const char* const program = "Agent.exe";
    const char* extension = String::FindExtension(program, 1);
    if (!String::EqualNoCase(extension, "exe") && !String::EqualNoCase(extension, "com"))
        return false;
    // Only the file name is compared, without any directory part.
    const char* fileName = String::FindFileName(program);
    ProcessSnapshot* snapshot = nullptr;
    uint32_t pid = 0;
    char found[kProcessNameSize];
    bool running = false;
    for (bool more = FirstProcess(&snapshot, &pid, found); more && !running;
         more = NextProcess(snapshot, &pid, found))
        running = String::EqualNoCase(found, fileName);
    // Reached after an early match too, so the snapshot is closed either way.
    CloseSnapshot(snapshot);
    return running;
}

}  // namespace Zelvarn::System
