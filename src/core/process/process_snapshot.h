#pragma once

#include <cstddef>
#include <cstdint>

// Walking the processes of the machine as they were at one moment.
namespace Zelvarn::System {

// Size of the name buffers, terminator included.
inline constexpr size_t kProcessNameSize = 260;

// The processes at one moment; null is the invalid snapshot.
struct ProcessSnapshot;

// Takes a snapshot into *snapshot and gives its first process: id and executable file name
// (UTF-8). False when there is no process, or when no snapshot could be taken (*snapshot is
// then null). A snapshot that was taken is closed by the caller in any case.
bool FirstProcess(ProcessSnapshot** snapshot, uint32_t* pid, char* name);
// The next process; false at the end or for an invalid snapshot.
bool NextProcess(ProcessSnapshot* snapshot, uint32_t* pid, char* name);
// Ignores an invalid snapshot.
void CloseSnapshot(ProcessSnapshot* snapshot);

// The same over names in the ANSI charset, converted to UTF-8; FirstProcess and NextProcess
// use these when the system gives no Unicode names. FirstProcessAnsi starts over at the first
// process.
bool FirstProcessAnsi(ProcessSnapshot* snapshot, uint32_t* pid, char* name);
bool NextProcessAnsi(ProcessSnapshot* snapshot, uint32_t* pid, char* name);

// Adds to *count the processes other than this one whose executable file name equals name
// without regard to case (the caller starts the count). False for a null name or when the
// processes cannot be listed.
bool CountProcessesNamed(const char* name, uint32_t* count);

// Whether a process of the local agent ("Agent.exe") runs.
bool IsAgentRunning();

}  // namespace Zelvarn::System
