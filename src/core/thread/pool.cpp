#include "core/thread/pool.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "core/thread/thread_internal.h"

namespace Zelvarn::Thread {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Each job's record says on its own when its function has returned (state finished), so a join
// never depends on an event that a submission may take first. Joiners of every job share the
// condition; a job's end wakes them all and each checks its own record.
struct JobEnds {
    std::mutex lock;
    std::condition_variable finished;
};

JobEnds& Ends() {
    // Built in place and never destroyed: a worker still wakes the joiners after they have
    // returned, and the program may be exiting by then.
    alignas(JobEnds) static unsigned char storage[sizeof(JobEnds)];
    static JobEnds* ends = new (storage) JobEnds;
    return *ends;
}

std::mutex g_defaultPoolLock;
Pool* g_defaultPool = nullptr;

void FinishJob(ThreadRecord* job) {
    JobEnds& ends = Ends();
    {
        std::lock_guard<std::mutex> lock(ends.lock);
        job->state.store(kStateFinished);
    }
    ends.finished.notify_all();
    Release(job);
}

void* WorkerMain(void* parameter) {
    auto* worker = static_cast<PoolWorker*>(parameter);
    System::EventSignal(worker->ready);
    System::EventWait(worker->go, System::kWaitInfinite);
    while (worker->jobFunction) {
        ThreadRecord* job = worker->job;
        job->state.store(kStateMayRun);
        job->result = worker->jobFunction(worker->jobParameter);
        if (worker->savedPriority >= 0) SetPriority(worker->record, worker->savedPriority);
        // Only a change made through the layer is undone: checking an affinity reads the
        // processor topology, too slow to pay for every job.
        const AffinitySpec& now = worker->record->affinity;
        const bool affinityChanged = job->affinity.mode != -1 ||
                                     now.mode != worker->savedAffinity.mode ||
                                     now.index != worker->savedAffinity.index;
        if (affinityChanged && IsValidAffinity(worker->savedAffinity))
            SetAffinity(worker->savedAffinity, worker->record);
        worker->job = nullptr;
        worker->jobFunction = nullptr;
        worker->jobParameter = nullptr;
        {
            Lock lock(worker->pool->lock);
            worker->pool->idle.push_back(worker);
        }
        // Finished only once the worker is idle again, so a submission right after a join
        // finds it free even in a pool at its maximum.
        FinishJob(job);
        System::EventSignal(worker->ready);
        System::EventWait(worker->go, System::kWaitInfinite);
    }
    System::EventSignal(worker->ready);
    return nullptr;
}

void FreeWorker(PoolWorker* worker) {
    System::EventClose(worker->go);
    System::EventClose(worker->ready);
    delete worker;
}

PoolWorker* StartWorker(Pool* pool) {
    auto* worker = new (std::nothrow) PoolWorker;
    if (!worker) return nullptr;
    worker->pool = pool;
    if (!System::EventCreate(&worker->go) || !System::EventCreate(&worker->ready)) {
        FreeWorker(worker);
        return nullptr;
    }
    ThreadRecord* record = nullptr;
    if (!Create(&record, WorkerMain, worker, kPoolWorkerName, 0)) {
        FreeWorker(worker);
        return nullptr;
    }
    record->worker = worker;
    worker->record = record;
    SetAffinity(pool->affinity, record);
    GetPriority(record, &worker->savedPriority);
    GetAffinity(record, &worker->savedAffinity);
    return worker;
}

void DestroyWorker(PoolWorker* worker) {
    // An idle worker with no job leaves its loop on go; a busy one finishes its job first.
    System::EventSignal(worker->go);
    System::EventWait(worker->ready, System::kWaitInfinite);
    System::EventSignal(worker->go);
    Join(worker->record);
    Release(worker->record);
    FreeWorker(worker);
}

Pool* DefaultPool() {
    std::lock_guard<std::mutex> lock(g_defaultPoolLock);
    if (!g_defaultPool) CreatePool(&g_defaultPool, 1, 0, AffinitySpec{kAffinityAll, 0});
    return g_defaultPool;
}

}  // namespace

namespace Internal {

void WaitForJob(ThreadRecord* job) {
    JobEnds& ends = Ends();
    std::unique_lock<std::mutex> lock(ends.lock);
    ends.finished.wait(lock, [job] { return job->state.load() == kStateFinished; });
}

void DestroyDefaultPool() {
    Pool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_defaultPoolLock);
        pool = g_defaultPool;
        g_defaultPool = nullptr;
    }
    if (pool) DestroyPool(pool);
}

}  // namespace Internal

bool CreatePool(Pool** out, int32_t workerCount, int32_t maximum, const AffinitySpec& affinity) {
    if (out) *out = nullptr;
    auto* pool = new (std::nothrow) Pool;
    if (!pool || !out) {
        delete pool;
        return false;
    }
    {
        Lock lock(pool->lock);
        pool->alive.store(workerCount);
        pool->maximum = maximum;
        pool->affinity = affinity;
        for (int32_t i = 0; i < workerCount; ++i) {
            PoolWorker* worker = StartWorker(pool);
            if (!worker) break;
            pool->all.push_back(worker);
            pool->idle.push_back(worker);
        }
    }
    *out = pool;
    return true;
}

bool DestroyPool(Pool* pool) {
    if (!pool) return true;
    std::vector<PoolWorker*> workers;
    {
        std::unique_lock<std::recursive_mutex> lock(pool->lock);
        pool->idle.clear();
        pool->alive.store(0);
        // Submissions that took a worker before the close still hand their job over.
        pool->handoffsDone.wait(lock, [pool] { return pool->handoffs == 0; });
        workers = pool->all;
    }
    for (PoolWorker* worker : workers) DestroyWorker(worker);
    {
        Lock lock(pool->lock);
        pool->all.clear();
        pool->idle.clear();
    }
    delete pool;
    return true;
}

bool PoolSubmit(Pool* pool, ThreadEntry function, void* parameter, ThreadRecord** job) {
    if (job) *job = nullptr;
    if (!function) return false;
    if (!pool) pool = DefaultPool();
    if (!pool) return false;

    PoolWorker* worker = nullptr;
    {
        Lock lock(pool->lock);
        if (pool->alive.load() == 0) return false;
        if (!pool->idle.empty()) {
            worker = pool->idle.back();
            pool->idle.pop_back();
        } else {
            if (pool->maximum != 0 && pool->all.size() >= static_cast<size_t>(pool->maximum))
                return false;
            worker = StartWorker(pool);
            if (!worker) return false;
            pool->all.push_back(worker);
        }
        ++pool->handoffs;
    }

    System::EventWait(worker->ready, System::kWaitInfinite);
    ThreadRecord* record = NewRecord(function, parameter, nullptr);
    bool handed = record != nullptr;
    if (handed) {
        record->state.store(kStateMayRun);
        record->worker = worker;
        worker->job = record;
        worker->jobFunction = function;
        worker->jobParameter = parameter;
        if (job)
            *job = record;
        else
            Release(record);
        System::EventSignal(worker->go);
    } else {
        // The worker stays idle and ready for the next submission.
        Lock lock(pool->lock);
        pool->idle.push_back(worker);
        System::EventSignal(worker->ready);
    }

    {
        Lock lock(pool->lock);
        if (--pool->handoffs == 0) pool->handoffsDone.notify_all();
    }
    return handed;
}

bool PoolRun(Pool* pool, ThreadEntry function, void* parameter) {
    ThreadRecord* job = nullptr;
    if (!PoolSubmit(pool, function, parameter, &job)) return false;
    Release(job);
    return true;
}

}  // namespace Zelvarn::Thread
