#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/thread/thread_system.h"

// Named, reference-counted thread records: creation and joining, priority and processor
// affinity, and the record of the current thread kept in thread-local storage. The layer is the
// named subsystem "Zelvarn::Thread"; the start-up thread gets the record "Main".
namespace Zelvarn::Thread {

struct PoolWorker;

using ThreadEntry = void* (*)(void* parameter);

// Processor affinity: mode kAffinityOne pins to processor index, kAffinityAll allows every
// processor. Valid when mode is kAffinityAll, or kAffinityOne with 0 <= index < the processor
// count.
struct AffinitySpec {
    int32_t mode;
    int32_t index;
};

enum : int32_t { kAffinityOne = 0, kAffinityAll = 1 };

// Record states.
enum : int32_t { kStateCreated = 0, kStateMayRun = 1, kStateFinished = -1 };

// Priority levels, idle to time critical.
enum : int32_t {
    kPriorityIdle = 0,
    kPriorityLowest = 1,
    kPriorityBelowNormal = 2,
    kPriorityNormal = 3,
    kPriorityAboveNormal = 4,
    kPriorityHighest = 5,
    kPriorityTimeCritical = 6,
};

// One allocation: this header followed by the NUL-terminated name.
struct ThreadRecord {
    // Closed (detached when nobody joined it) when the last reference goes. Empty for "Main"
    // and for pool jobs.
    std::unique_ptr<platform::NativeThread> handle;
    // Stored by the creator and by the thread itself, so both sides see it at once.
    std::atomic<uint32_t> threadId{0};
    // The affinity last set through this layer; mode -1 until one is set.
    AffinitySpec affinity{-1, 0};
    ThreadEntry entry = nullptr;
    void* parameter = nullptr;
    std::atomic<int32_t> state{kStateCreated};
    // 2 at creation (the creator's and the running thread's); "Main" starts at 1.
    std::atomic<int32_t> refCount{2};
    void* result = nullptr;
    // Set on a pool worker's own record and on the record of a job that runs on a worker.
    PoolWorker* worker = nullptr;

    const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

// Once: the locks, the current-record slot and the record "Main" of the calling thread.
void Initialize();

// A record with two references in state created, the name copied (null gives an empty name),
// entered into the set of live records. Null when memory runs out.
ThreadRecord* NewRecord(ThreadEntry entry, void* parameter, const char* name);

// Starts entry(parameter) on a new thread. stackSize 0 keeps the system's default. On success
// *out holds a record with the caller's reference; on failure *out is null.
bool Create(ThreadRecord** out, ThreadEntry entry, void* parameter, const char* name,
            size_t stackSize);

// Gives the thread its name where the system shows thread names (cut to what the system keeps).
void NameForDebugger(const char* name, uint32_t threadId);

// Drops one reference; the last one frees the record. Null is ignored.
void Release(ThreadRecord* record);

// The calling thread's record: inside a pool job the job's record; null on threads the layer
// did not start (other than the start-up thread).
ThreadRecord* GetCurrent();

bool IsRunning(const ThreadRecord* record);

// Waits without limit for the thread (or pool job) to finish; true at once when it is not
// running. Any number of threads may join one record.
bool Join(ThreadRecord* record);

// Levels 0-6; anything else is refused. A raise that the system allows only with a privilege
// the process lacks is skipped, and the answer is still true.
bool SetPriority(ThreadRecord* record, int32_t level);
// Leaves *level unchanged when the thread's priority is not one of the seven levels.
void GetPriority(ThreadRecord* record, int32_t* level);

bool IsValidAffinity(const AffinitySpec& spec);
bool SetAffinity(const AffinitySpec& spec, ThreadRecord* record);
// The affinity last set through SetAffinity, when it is valid.
bool GetAffinity(ThreadRecord* record, AffinitySpec* spec);

// The shutdown callback of "Zelvarn::Thread": the calling thread's slot values are destroyed,
// "Main" is freed, the leak report runs, and the default pool is destroyed.
void Shutdown();

}  // namespace Zelvarn::Thread
