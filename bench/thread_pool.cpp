// Pool jobs against a thread of their own: the latency from submission to the end of a join,
// and the throughput of fire-and-forget jobs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/thread/pool.h"
#include "core/thread/thread.h"

namespace {

using namespace Zelvarn::Thread;

void* Nothing(void*) {
    return nullptr;
}

void* Count(void* counter) {
    static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void BM_PoolSubmitJoin(benchmark::State& state) {
    Initialize();
    Pool* pool = nullptr;
    CreatePool(&pool, 1, 0, {kAffinityAll, 0});
    for (auto _ : state) {
        ThreadRecord* job = nullptr;
        PoolSubmit(pool, Nothing, nullptr, &job);
        Join(job);
        Release(job);
    }
    state.counters["workers"] = static_cast<double>(pool->all.size());
    DestroyPool(pool);
}
BENCHMARK(BM_PoolSubmitJoin)->UseRealTime();

void BM_CreateJoin(benchmark::State& state) {
    Initialize();
    for (auto _ : state) {
        ThreadRecord* record = nullptr;
        Create(&record, Nothing, nullptr, "bench", 0);
        Join(record);
        Release(record);
    }
}
BENCHMARK(BM_CreateJoin)->UseRealTime();

void BM_StdThreadJoin(benchmark::State& state) {
    for (auto _ : state) std::thread([] {}).join();
}
BENCHMARK(BM_StdThreadJoin)->UseRealTime();

// Jobs per second through PoolRun; the pool grows while its workers are all busy.
void BM_PoolRunThroughput(benchmark::State& state) {
    Initialize();
    Pool* pool = nullptr;
    CreatePool(&pool, 1, 0, {kAffinityAll, 0});
    std::atomic<int64_t> done{0};
    int64_t submitted = 0;
    for (auto _ : state) {
        PoolRun(pool, Count, &done);
        ++submitted;
    }
    while (done.load() < submitted) std::this_thread::yield();
    state.SetItemsProcessed(submitted);
    state.counters["workers"] = static_cast<double>(pool->all.size());
    DestroyPool(pool);
}
BENCHMARK(BM_PoolRunThroughput)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
