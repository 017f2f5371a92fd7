#include "core/startup/startup.h"
#include "core/thread/thread.h"
#include "core/thread/tls.h"

// "Zelvarn::Thread" creates the record "Main" right after its registration; the registry shuts
// "Zelvarn::ThreadLocalStorage" down before it.
ZV_STARTUP_HOOK(zv_startup_core_thread, Zelvarn::Startup::Step::kThreadRegistration,
                .start = &Zelvarn::Thread::Initialize, .shutdown = &Zelvarn::Thread::Shutdown);

ZV_STARTUP_HOOK(zv_startup_core_thread_tls, Zelvarn::Startup::Step::kThreadLocalStorageRegistration,
                .shutdown = &Zelvarn::Thread::RunAllExitCallbacks);
