/*
 * Registers ReleaseDbgHelp to run at shutdown under the debug registration step.
 */
#include "core/startup/startup.h"
#include "debug/dbghelp.h"

ZV_STARTUP_HOOK(zv_startup_debug, Zelvarn::Startup::Step::kDebugRegistration,
                .shutdown = &Zelvarn::Debug::ReleaseDbgHelp);
