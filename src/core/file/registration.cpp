// The file layer and the path-id cache in the program's start-up: their subsystems'
// shutdown callbacks.
#include "core/file/file.h"
#include "core/file/path_id.h"
#include "core/startup/startup.h"

namespace {

void ShutdownFiles() {
    Zelvarn::File::Shutdown();
}

}  // namespace

ZV_STARTUP_HOOK(zv_startup_core_file_inode, Zelvarn::Startup::Step::kInodeRegistration,
                .shutdown = &Zelvarn::File::FreePathIdCache);
ZV_STARTUP_HOOK(zv_startup_core_file, Zelvarn::Startup::Step::kFileRegistration,
                .shutdown = &ShutdownFiles);
