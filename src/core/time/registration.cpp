// "Zelvarn::Time" in the start-up order: its shutdown frees the clock state, after the log
// that uses it has stopped.
#include "core/startup/startup.h"
#include "core/time/time.h"

ZV_STARTUP_HOOK(zv_startup_core_time, Zelvarn::Startup::Step::kTimeRegistration,
                .shutdown = &Zelvarn::Time::Shutdown);
