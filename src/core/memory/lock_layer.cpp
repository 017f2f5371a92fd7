#include <mutex>
#include <new>

#include "core/memory/memory_layer.h"
#include "core/sync/call_once.h"

// One recursive lock around every data operation: the fill layer's size query on a free comes
// back through the top while the lock is held.
namespace Zelvarn::Memory {
namespace {

constinit System::OnceFlag g_lock_once;
// Built in place and destroyed only by the shutdown request, never by a static destructor:
// other statics may still free memory while the program's statics are being destroyed.
alignas(std::recursive_mutex) unsigned char g_lock_storage[sizeof(std::recursive_mutex)];
constinit std::recursive_mutex* g_lock = nullptr;

void CreateLock(void*) {
    g_lock = new (g_lock_storage) std::recursive_mutex;
}

bool Locked(Layer* layer, OpParams* params) {
    System::CallOnce(&g_lock_once, &CreateLock, nullptr);
    std::lock_guard hold(*g_lock);
    return Forward(layer, params);
}

bool LockShutdown(Layer* layer, OpParams* params) {
    if (g_lock) {
        g_lock->~recursive_mutex();
        g_lock = nullptr;
    }
    g_lock_once.done.store(0);
    g_lock_once.callers.store(0);
    return Forward(layer, params);
}

}  // namespace

const Layer kLockLayer = {
    &kLockLayer, nullptr, {&Locked, &Locked, &Locked, &Locked, &LockShutdown}};

}  // namespace Zelvarn::Memory
