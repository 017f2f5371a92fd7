/*
 * Runs the life of a thread record: Create allocates and registers it, Trampoline runs the entry
 * on the new thread, and the last Release closes the handle and frees the block. A thread finds
 * its own record through one thread-local slot, which Trampoline or the one-time initialisation
 * fills. The creator and the running thread hold one reference each, so either may finish first.
 * Live records sit in a set under its own lock, and Shutdown takes down "Main" and the default
 * pool.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "core/memory/memory.h"
#include "core/sync/call_once.h"
#include "core/thread/pool.h"
#include "core/thread/thread.h"
#include "core/thread/thread_internal.h"
#include "core/thread/thread_registry.h"
#include "core/thread/tls.h"

namespace Zelvarn::Thread {
namespace {

constexpr char kMemoryTag[] = "Zelvarn::Thread";

System::OnceFlag g_once;
std::atomic<bool> g_initialized{false};
TlsSlot g_currentSlot;
std::atomic<ThreadRecord*> g_main{nullptr};

// The live-record set, allocated on the first registration and freed when it becomes empty.
struct LiveRecords {
    // Guards the pointer as well as the set, since both adding and removing may replace it.
    std::mutex lock;
    std::unique_ptr<std::set<ThreadRecord*>> records;
};

LiveRecords& Live() {
    // Built in place and never destroyed: a pool worker may still drop a job's record while
    // the program's statics are destroyed at exit.
    alignas(LiveRecords) static unsigned char storage[sizeof(LiveRecords)];
    static LiveRecords* live = new (storage) LiveRecords;
    return *live;
}

void AddLive(ThreadRecord* record) {
    LiveRecords& live = Live();
    std::lock_guard<std::mutex> lock(live.lock);
    if (!live.records) live.records = std::make_unique<std::set<ThreadRecord*>>();
    live.records->insert(record);
}

void RemoveLive(ThreadRecord* record) {
    LiveRecords& live = Live();
    std::lock_guard<std::mutex> lock(live.lock);
    if (!live.records) return;
    live.records->erase(record);
    if (live.records->empty()) live.records.reset();
}

// The record was built by placement new inside a larger block, so the destructor is called by hand
// and the block goes back to the allocator that gave it, name included.
void FreeRecord(ThreadRecord* record) {
    record->~ThreadRecord();
    Memory::Free(record);
}

void OnThreadExit(platform::ThreadId) {
    TlsCallback(kThreadDetach);
}

void InitializeOnce(void*) {
    // No destructor for this slot: a record's life is governed by its reference count.
    Internal::AllocSlot(&g_currentSlot, nullptr);
    if (ThreadRecord* main = NewRecord(nullptr, nullptr, "Main")) {
        main->threadId.store(platform::CurrentThreadId());
        main->state.store(kStateMayRun);
        // No Trampoline runs for "Main", so the running thread's usual second reference would
        // never be dropped.
        main->refCount.store(1);
        Internal::StoreCurrent(main);
        g_main.store(main);
    }
    // Stands in for the executable's TLS callback on thread detach.
    platform::SetThreadExitHook(OnThreadExit);
    // Stored last with release order, so whoever reads true also sees the slot and the "Main"
    // record.
    g_initialized.store(true, std::memory_order_release);
}

void Trampoline(void* arg) {
    auto* record = static_cast<ThreadRecord*>(arg);
    const uint32_t id = platform::CurrentThreadId();
    record->threadId.store(id);
    Internal::StoreCurrent(record);
    // Named from inside, so the name is in place before the body runs.
    if (record->name()[0]) NameForDebugger(record->name(), id);
    while (record->state.load() == kStateCreated) platform::SleepMilliseconds(1);
    record->result = record->entry(record->parameter);
    // Destructors run before the state turns finished, so their work is over once others see that
    // state. The reference goes last, because the record may be freed with it.
    RunTlsDestructors();
    Internal::StoreCurrent(nullptr);
    record->state.store(kStateFinished);
    Release(record);
}

}  // namespace

namespace Internal {

bool IsInitialized() {
    return g_initialized.load(std::memory_order_acquire);
}

ThreadRecord* StoredCurrent() {
    return static_cast<ThreadRecord*>(GetSlot(&g_currentSlot));
}

void StoreCurrent(ThreadRecord* record) {
    SetSlot(&g_currentSlot, record);
}

}  // namespace Internal

void Initialize() {
    System::CallOnce(&g_once, InitializeOnce, nullptr);
}

ThreadRecord* NewRecord(ThreadEntry entry, void* parameter, const char* name) {
    if (!name) name = "";
    const size_t length = std::strlen(name);
    void* block = nullptr;
    // One byte more than the length for the NUL: "Main" takes the header plus 5 bytes.
    Memory::Allocate(sizeof(ThreadRecord) + length + 1, Memory::kZeroFill, &block, kMemoryTag);
    if (!block) return nullptr;
    auto* record = new (block) ThreadRecord;
    record->entry = entry;
    record->parameter = parameter;
    std::memcpy(reinterpret_cast<char*>(record + 1), name, length + 1);
    AddLive(record);
    return record;
}

bool Create(ThreadRecord** out, ThreadEntry entry, void* parameter, const char* name,
            size_t stackSize) {
    if (out) *out = nullptr;
    if (!entry) return false;
    Initialize();
    ThreadRecord* record = NewRecord(entry, parameter, name);
    if (!record) return false;
    // Set before the start, so the new thread does not sleep in Trampoline's wait for leaving the
    // created state.
    record->state.store(kStateMayRun);
    std::unique_ptr<platform::NativeThread> thread =
        platform::Threads().Start(Trampoline, record, stackSize);
    // No thread exists to drop its reference, and Release would only bring the count from 2 to 1,
    // so the record is freed directly.
    if (!thread) {
        RemoveLive(record);
        FreeRecord(record);
        return false;
    }
    record->threadId.store(thread->Id());
    record->handle = std::move(thread);
    if (out)
        *out = record;
    else
        Release(record);
    return true;
}

void NameForDebugger(const char* name, uint32_t threadId) {
    // Linux shows every thread's name, debugger or not.
    if (name && name[0]) platform::Threads().SetName(threadId, name);
}

void Release(ThreadRecord* record) {
    if (!record) return;
    // fetch_sub gives the count before the drop: 2 means another holder remains, 1 means this was
    // the last.
    if (record->refCount.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
    record->handle.reset();
    RemoveLive(record);
    FreeRecord(record);
}

ThreadRecord* GetCurrent() {
    Initialize();
    ThreadRecord* record = Internal::StoredCurrent();
    // A job's record also points to its worker, so the comparison makes sure that this is the
    // worker's own record before the job is answered in its place.
    if (record && record->worker && record->worker->record == record && record->worker->job)
        return record->worker->job;
    return record;
}

bool IsRunning(const ThreadRecord* record) {
    // Created (0) and may run (1) both count as running; only finished (-1) does not.
    return record && record->state.load() >= 0;
}

bool Join(ThreadRecord* record) {
    if (!IsRunning(record)) return true;
    if (record->worker && !record->handle) {
        Internal::WaitForJob(record);
        return true;
    }
    // "Main" has no handle, so joining it while it runs answers false.
    return record->handle && record->handle->Join();
}

void Shutdown() {
    // The exchange hands "Main" to one caller only, so a repeated call skips this block and cannot
    // free it twice.
    if (ThreadRecord* main = g_main.exchange(nullptr)) {
        RunTlsDestructors();
        // The slot belongs to the calling thread, which need not be the one "Main" was made for.
        if (Internal::StoredCurrent() == main) Internal::StoreCurrent(nullptr);
        RemoveLive(main);
        FreeRecord(main);
        ShutdownThreadRegistry();
    }
    Internal::DestroyDefaultPool();
}

}  // namespace Zelvarn::Thread
