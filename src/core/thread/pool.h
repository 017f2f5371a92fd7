#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/sync/event.h"
#include "core/thread/thread.h"

// A pool of worker threads, each running one submitted function at a time. A submission takes
// the most recently idled worker, or starts a new one while all are busy (up to the maximum).
namespace Zelvarn::Thread {

struct Pool;

inline constexpr char kPoolWorkerName[] = "Zelvarn Thread Pool Worker";

struct PoolWorker {
    ThreadRecord* record = nullptr;  // the worker's own thread
    Pool* pool = nullptr;
    System::EventHandle go = nullptr;     // auto-reset: a job is set, or the worker is to end
    System::EventHandle ready = nullptr;  // auto-reset: the worker waits for go
    ThreadRecord* job = nullptr;
    ThreadEntry jobFunction = nullptr;
    void* jobParameter = nullptr;
    // Restored after every job; -1 (and mode -1) when unknown, then left alone.
    int32_t savedPriority = -1;
    AffinitySpec savedAffinity{-1, 0};
};

struct Pool {
    // The initial worker count while the pool accepts work; 0 once it is closed.
    std::atomic<int32_t> alive{0};
    int32_t maximum = 0;  // 0: no limit
    std::recursive_mutex lock;
    std::vector<PoolWorker*> idle;  // a stack: the most recently idled worker last
    std::vector<PoolWorker*> all;
    AffinitySpec affinity{kAffinityAll, 0};  // for new workers
    // Submissions between taking a worker and handing it the job; destruction waits for them,
    // so no worker is freed under a submitter's hands.
    int32_t handoffs = 0;
    std::condition_variable_any handoffsDone;
};

// Starts workerCount workers (fewer when a worker cannot be started).
bool CreatePool(Pool** out, int32_t workerCount, int32_t maximum, const AffinitySpec& affinity);

// Closes the pool, lets running jobs finish, ends and frees every worker and the pool.
bool DestroyPool(Pool* pool);

// Runs function(parameter) on a worker of the pool, or of the default pool (1 worker, no
// maximum, all processors; created on first use) when pool is null. *job receives the job's
// record with the caller's reference (released at once when job is null). False for a closed
// pool, a pool at its maximum with every worker busy, or a null function.
bool PoolSubmit(Pool* pool, ThreadEntry function, void* parameter, ThreadRecord** job);

// PoolSubmit without keeping the job's record.
bool PoolRun(Pool* pool, ThreadEntry function, void* parameter);

}  // namespace Zelvarn::Thread
