#pragma once

// "Zelvarn Log Thread": every 100 ms it looks at the clock, and after more than 5000 ms since
// its last pass it closes the files that have been open or idle too long.
namespace Zelvarn::Log {

// With the lock held, from the first Lock.
void StartLogThread();
// Without the lock: wakes the thread, joins and releases it.
void StopLogThread();

void* ThreadMain(void* parameter);

}  // namespace Zelvarn::Log
