#pragma once

#include "core/thread/thread.h"

// The registry of thread records behind the leak report at shut-down. The program itself
// registers no record, so the report stays silent; the registration is there for its tests.
namespace Zelvarn::Thread {

// False when the record was already registered.
bool RegisterThreadRecord(ThreadRecord* record);
bool UnregisterThreadRecord(ThreadRecord* record);

// True when no record is registered; otherwise one line per record on standard error, and
// false.
bool ReportLeakedThreads();

// Runs the report, then frees the registry.
void ShutdownThreadRegistry();

}  // namespace Zelvarn::Thread
