// The logger in the program's start-up: the shutdown callback of "Zelvarn::Log".
#include "core/clog/clog.h"
#include "core/startup/startup.h"

ZV_STARTUP_HOOK(zv_startup_core_clog, Zelvarn::Startup::Step::kLogRegistration,
                .shutdown = &Zelvarn::Log::Shutdown);
