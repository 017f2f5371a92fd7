/*
 * Puts one recursive mutex per file object around the calls that pass down the I/O stack, so that
 * requests on the same object run one at a time; open attaches the mutex as unit state and close
 * removes it.
 */
#include <mutex>

#include "trovik/file_object.h"
#include "trovik/io_stack.h"

namespace System_Trovik {
namespace {

struct FileLock : UnitState {
    std::recursive_mutex mutex;
};

bool LockOpen(const StackLayer* layer, IoRequest* request) {
    request->file->SetState(kStateLock, std::make_unique<FileLock>());
    if (CallBelow(layer, request)) return true;
    // A failed open must not leave a lock state behind.
    request->file->ClearState(kStateLock);
    return false;
}

bool LockClose(const StackLayer* layer, IoRequest* request) {
    bool ok;
    {
        FileLock* lock = request->file->State<FileLock>(kStateLock);
        std::unique_lock<std::recursive_mutex> hold;
        if (lock) hold = std::unique_lock<std::recursive_mutex>(lock->mutex);
        ok = CallBelow(layer, request);
    }
    // The mutex lives in this state, so the scope above has to release it before the state goes.
    request->file->ClearState(kStateLock);
    return ok;
}

bool Locked(const StackLayer* layer, IoRequest* request) {
    FileLock* lock = request->file->State<FileLock>(kStateLock);
    // Without a lock state the request passes down unlocked.
    if (!lock) return CallBelow(layer, request);
    std::lock_guard<std::recursive_mutex> hold(lock->mutex);
    return CallBelow(layer, request);
}

constexpr UnitTable kLockUnit = {kUnitLock,
                                 {&LockOpen, &LockClose, &Locked, &Locked, &Locked, &Locked,
                                  &Locked, &Locked, &Locked, &Locked, &Locked}};

}  // namespace

const UnitTable& LockUnit() {
    return kLockUnit;
}

}  // namespace System_Trovik
