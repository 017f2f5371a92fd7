/*
 * Registers the archive library's shutdown function with the program's startup steps.
 */
#include "core/startup/startup.h"
#include "trovik/qfile.h"

ZV_STARTUP_HOOK(zv_startup_trovik, Zelvarn::Startup::Step::kTrovikRegistration,
                .shutdown = &Zelvarn::Trovik::TrovikShutdown);
