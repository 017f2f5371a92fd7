/*
 * Stores per-thread values in system keys and sees to it that their destructors run. TlsSet
 * chooses the path: a thread with a record leaves its values to RunTlsDestructors, while a value
 * set on any other thread goes into a fixed table of exit callbacks, emptied by thread id when the
 * thread ends or completely at shutdown. The slot table and the callback table share one lock. It
 * is recursive because destructors and callbacks run while it is held and may call back into this
 * layer.
 */
#include <mutex>

#include "core/thread/thread.h"
#include "core/thread/thread_internal.h"
#include "core/thread/tls.h"

namespace Zelvarn::Thread {
namespace {

// The program allocates only a handful of slots.
constexpr int kMaxSlots = 64;

struct ExitCallback {
    uint32_t threadId;
    void* value;
    TlsDestructor callback;
};

std::recursive_mutex g_tlsLock;
TlsSlot* g_slots[kMaxSlots];
int g_slotCount = 0;
ExitCallback g_exitCallbacks[kMaxExitCallbacks];
int g_exitCallbackCount = 0;

}  // namespace

namespace Internal {

std::recursive_mutex& TlsLock() {
    return g_tlsLock;
}

// Threads racing on a first use queue at the lock, and the later ones find the index set and keep
// the first destructor. The table is checked before a key is created, so a full table uses up no
// key. The slot's address stays in the table, so the slot must live as long as the program.
bool AllocSlot(TlsSlot* slot, TlsDestructor destructor) {
    std::lock_guard<std::recursive_mutex> lock(g_tlsLock);
    if (slot->index.load() != 0) return true;
    if (g_slotCount == kMaxSlots) return false;
    uint32_t key = 0;
    if (!platform::TlsKeyCreate(&key)) return false;
    slot->destructor = destructor;
    g_slots[g_slotCount++] = slot;
    // Stored last, with release order, so a thread that reads a non-zero index also sees the
    // destructor. Key 0 is stored as 0xFFFFFFFF, which keeps 0 free to mean unallocated.
    slot->index.store(~key, std::memory_order_release);
    return true;
}

bool SetSlot(TlsSlot* slot, void* value) {
    const uint32_t index = slot->index.load(std::memory_order_acquire);
    return index != 0 && platform::TlsKeySet(~index, value);
}

void* GetSlot(const TlsSlot* slot) {
    const uint32_t index = slot->index.load(std::memory_order_acquire);
    return index != 0 ? platform::TlsKeyGet(~index) : nullptr;
}

}  // namespace Internal

bool TlsAllocSlot(TlsSlot* slot, TlsDestructor destructor) {
    Initialize();
    return slot && Internal::AllocSlot(slot, destructor);
}

void* TlsGetOrCreate(TlsSlot* slot, TlsFactory factory, TlsDestructor destructor) {
    Initialize();
    if (!slot) return nullptr;
    if (slot->index.load(std::memory_order_acquire) != 0) {
        if (void* value = Internal::GetSlot(slot)) return value;
    } else if (!Internal::AllocSlot(slot, destructor)) {
        return nullptr;
    }
    // Reached for a fresh slot or when this thread's value is null, so a factory that returns null
    // is called again next time.
    void* value = factory ? factory() : nullptr;
    TlsSet(slot, value);
    return value;
}

bool TlsSet(TlsSlot* slot, void* value) {
    Initialize();
    if (!slot || !Internal::SetSlot(slot, value)) return false;
    if (slot->destructor && value && !GetCurrent()) AddExitCallback(value, slot->destructor);
    return true;
}

void RunTlsDestructors() {
    Initialize();
    std::lock_guard<std::recursive_mutex> lock(g_tlsLock);
    for (int i = 0; i < g_slotCount; ++i) {
        TlsSlot* slot = g_slots[i];
        if (!slot->destructor) continue;
        if (void* value = Internal::GetSlot(slot)) {
            Internal::SetSlot(slot, nullptr);
            slot->destructor(value);
        }
    }
}

void AddExitCallback(void* value, TlsDestructor callback) {
    Initialize();
    std::lock_guard<std::recursive_mutex> lock(g_tlsLock);
    if (g_exitCallbackCount == kMaxExitCallbacks) return;
    g_exitCallbacks[g_exitCallbackCount++] = {platform::CurrentThreadId(), value, callback};
    platform::ArmThreadExitHook();
}

void RunExitCallbacksFor(uint32_t threadId) {
    std::lock_guard<std::recursive_mutex> lock(g_tlsLock);
    int i = 0;
    // The last entry fills each gap, so callbacks need not run in the order of registration: three
    // entries A, B, C of one thread run as A, C, B.
    while (i < g_exitCallbackCount) {
        if (g_exitCallbacks[i].threadId != threadId) {
            ++i;
            continue;
        }
        // Removed before it runs, so a callback may register another; the moved entry is
        // examined next.
        const ExitCallback entry = g_exitCallbacks[i];
        g_exitCallbacks[i] = g_exitCallbacks[--g_exitCallbackCount];
        if (entry.callback) entry.callback(entry.value);
    }
}

void TlsCallback(uint32_t reason) {
    // Only asks whether the layer is up, so a thread ending early does not initialise it.
    if (!Internal::IsInitialized()) return;
    if (reason == kThreadDetach || reason == kProcessDetach)
        RunExitCallbacksFor(platform::CurrentThreadId());
}

void RunAllExitCallbacks() {
    std::lock_guard<std::recursive_mutex> lock(g_tlsLock);
    // Runs callbacks on the calling thread, whichever thread registered them, and goes on until
    // those added by other callbacks are done too.
    while (g_exitCallbackCount > 0) {
        const ExitCallback entry = g_exitCallbacks[0];
        g_exitCallbacks[0] = g_exitCallbacks[--g_exitCallbackCount];
        if (entry.callback) entry.callback(entry.value);
    }
}

}  // namespace Zelvarn::Thread
