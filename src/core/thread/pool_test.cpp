/*
 * Tests the thread pool with real worker threads: growth, refusal at the maximum, joins,
 * destruction during submissions, and the restoring of a worker after its job. Blocking jobs count
 * themselves as started and then wait at a Gate, so a test knows a worker is occupied before it
 * goes on. A test opens the gate before it joins such a job or lets the pool's destruction finish,
 * since both wait for the job to return. Records obtained from PoolSubmit are released by the
 * test, while PoolRun leaves none to release.
 */
#include "core/thread/pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/thread_system_fake.h"

namespace {

using namespace std::chrono_literals;
using namespace Zelvarn::Thread;

// The shared future lets several jobs wait at one gate, and a single set_value lets them all
// through. It can be opened only once.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

// A job that says it started and then waits at its gate.
struct BlockingJob {
    Gate* gate;
    std::atomic<int>* started;
};

void* RunBlockingJob(void* arg) {
    auto* job = static_cast<BlockingJob*>(arg);
    // Counted before the wait, so a risen count proves that the job occupies its worker.
    ++*job->started;
    job->gate->opened.wait();
    return nullptr;
}

void* CountJob(void* counter) {
    ++*static_cast<std::atomic<int>*>(counter);
    return counter;
}

size_t WorkerCount(Pool* pool) {
    // Submissions add workers to the list under this same lock, so the size cannot be read halfway
    // through a change.
    std::lock_guard<std::recursive_mutex> lock(pool->lock);
    return pool->all.size();
}

bool WaitFor(const std::atomic<int>& value, int wanted) {
    // Gives up after 10000 sleeps of 1 ms, at least 10 s, so a job that never runs fails the test
    // instead of hanging it. The value may already be past the wanted one, hence the comparison
    // with >=.
    for (int i = 0; i < 10000 && value.load() < wanted; ++i) std::this_thread::sleep_for(1ms);
    return value.load() >= wanted;
}

// User plus system time of the whole process, so threads outside the tested pool count too.
int64_t ProcessCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override { Initialize(); }
};

struct JobView {
    ThreadRecord* current = nullptr;
    std::string comm;
};

void* LookFromJob(void* arg) {
    auto* view = static_cast<JobView*>(arg);
    view->current = GetCurrent();
    view->comm = zvtest::ReadThreadComm(platform::CurrentThreadId());
    return arg;
}

TEST_F(PoolTest, JobSeesItsOwnRecordOnANamedWorker) {
    JobView view;
    ThreadRecord* job = nullptr;
    // A null pool selects the default pool, which is created by the first such submission.
    ASSERT_TRUE(PoolSubmit(nullptr, LookFromJob, &view, &job));
    ASSERT_TRUE(Join(job));
    EXPECT_EQ(view.current, job) << "the job's record, not the worker's";
    EXPECT_STREQ(job->name(), "");
    ASSERT_NE(job->worker, nullptr);
    EXPECT_STREQ(job->worker->record->name(), kPoolWorkerName);
    // Linux keeps at most 15 characters of a thread name, so the worker's name is cut right after
    // its second word and the space.
    EXPECT_EQ(view.comm, "Zelvarn Thread ");
    EXPECT_EQ(job->result, &view);
    EXPECT_EQ(job->state.load(), kStateFinished);
    Release(job);
}

TEST_F(PoolTest, PoolGrowsWhileAllWorkersAreBusyAndReusesTheLastIdled) {
    Pool* pool = nullptr;
    ASSERT_TRUE(CreatePool(&pool, 1, 0, {kAffinityAll, 0}));
    EXPECT_EQ(WorkerCount(pool), 1u);
    Gate gate;
    std::atomic<int> started{0};
    BlockingJob blocking{&gate, &started};
    std::vector<ThreadRecord*> jobs(4);
    for (size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_TRUE(PoolSubmit(pool, RunBlockingJob, &blocking, &jobs[i]));
        ASSERT_TRUE(WaitFor(started, static_cast<int>(i) + 1)) << "job " << i << " never ran";
        // The first job takes the worker the pool began with; each later one finds none idle and
        // starts another, which gives 1, 2, 3 and 4 workers.
        EXPECT_EQ(WorkerCount(pool), i + 1);
    }
    gate.open.set_value();
    for (ThreadRecord* job : jobs) {
        EXPECT_TRUE(Join(job));
        Release(job);
    }

    // With workers idle, a job goes to the most recently idled one and nothing grows.
    std::atomic<int> counter{0};
    ThreadRecord* first = nullptr;
    ASSERT_TRUE(PoolSubmit(pool, CountJob, &counter, &first));
    Join(first);
    ThreadRecord* second = nullptr;
    ASSERT_TRUE(PoolSubmit(pool, CountJob, &counter, &second));
    Join(second);
    // A worker goes back on the idle stack before its job is marked finished. After the join it is
    // therefore on top, and the next submission takes it.
    EXPECT_EQ(second->worker, first->worker);
    EXPECT_EQ(WorkerCount(pool), 4u);
    Release(first);
    Release(second);
    EXPECT_TRUE(DestroyPool(pool));
}

TEST_F(PoolTest, BusyPoolAtItsMaximumRefuses) {
    Pool* pool = nullptr;
    ASSERT_TRUE(CreatePool(&pool, 1, 1, {kAffinityAll, 0}));
    Gate gate;
    std::atomic<int> started{0};
    BlockingJob blocking{&gate, &started};
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(PoolSubmit(pool, RunBlockingJob, &blocking, &job));
    ASSERT_TRUE(WaitFor(started, 1));
    std::atomic<int> counter{0};
    // The one worker is busy and the pool already has its maximum of 1, so the submission returns
    // at once instead of queueing the job.
    EXPECT_FALSE(PoolRun(pool, CountJob, &counter));
    EXPECT_EQ(WorkerCount(pool), 1u);
    gate.open.set_value();
    Join(job);
    Release(job);
    EXPECT_FALSE(PoolRun(pool, nullptr, nullptr)) << "a job needs a function";
    // Succeeds right after the join without a retry, because the worker was idle again before the
    // join could return.
    EXPECT_TRUE(PoolRun(pool, CountJob, &counter));
    EXPECT_TRUE(DestroyPool(pool));
    // Read after the destruction, which waits for the accepted job. The count of 1 also shows that
    // the refused job never ran.
    EXPECT_EQ(counter.load(), 1);
}

TEST_F(PoolTest, EveryJobRuns) {
    Pool* pool = nullptr;
    ASSERT_TRUE(CreatePool(&pool, 1, 0, {kAffinityAll, 0}));
    constexpr int kJobs = 500;
    std::atomic<int> counter{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&] {
            // Four threads submit 125 jobs each, 500 together. With no maximum, a busy pool grows
            // instead of refusing, so each submission is expected to succeed.
            for (int i = 0; i < kJobs / 4; ++i) ASSERT_TRUE(PoolRun(pool, CountJob, &counter));
        });
    for (auto& s : submitters) s.join();
    EXPECT_TRUE(DestroyPool(pool)) << "destruction lets the jobs finish";
    EXPECT_EQ(counter.load(), kJobs);
}

TEST_F(PoolTest, JoinOfAJobIsNotTakenByTheNextSubmission) {
    // The worker's ready signal goes to whoever waits for it; a join that waited on it could
    // lose it to a submission and then wait for that submission's job.
    Pool* pool = nullptr;
    // With a maximum of 1, job B can run only on the worker that ran A, which forces the two to
    // compete for it.
    ASSERT_TRUE(CreatePool(&pool, 1, 1, {kAffinityAll, 0}));
    for (int round = 0; round < 50; ++round) {
        Gate first;
        std::atomic<int> started{0};
        BlockingJob a{&first, &started};
        ThreadRecord* jobA = nullptr;
        ASSERT_TRUE(PoolSubmit(pool, RunBlockingJob, &a, &jobA));
        ASSERT_TRUE(WaitFor(started, 1));

        auto joiner = std::async(std::launch::async, [jobA] { return Join(jobA); });
        // Keeps trying until the worker comes free, so it takes it the moment it does.
        Gate second;
        std::atomic<int> startedB{0};
        BlockingJob b{&second, &startedB};
        // Submissions are refused while A holds the worker, so this loop spins until the worker is
        // idle. The pointer to B's record reaches the test through the future.
        auto submitter = std::async(std::launch::async, [&] {
            ThreadRecord* jobB = nullptr;
            while (!PoolSubmit(pool, RunBlockingJob, &b, &jobB)) std::this_thread::yield();
            return jobB;
        });
        first.open.set_value();
        // B is still held at its own gate here, so a join of A that depended on the worker
        // becoming ready again could not return in time.
        ASSERT_EQ(joiner.wait_for(10s), std::future_status::ready)
            << "the join of A waited for B (round " << round << ")";
        EXPECT_TRUE(joiner.get());
        second.open.set_value();
        ThreadRecord* jobB = submitter.get();
        EXPECT_TRUE(Join(jobB));
        Release(jobA);
        Release(jobB);
    }
    EXPECT_TRUE(DestroyPool(pool));
}

TEST_F(PoolTest, ManyJoinersOfOneJob) {
    Gate gate;
    std::atomic<int> started{0};
    BlockingJob blocking{&gate, &started};
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(PoolSubmit(nullptr, RunBlockingJob, &blocking, &job));
    // The joiners share one record under the test's single reference, so it is released only after
    // all four have returned. The end of the job must wake every one of them, not just the first.
    std::vector<std::future<bool>> joiners;
    for (int i = 0; i < 4; ++i)
        joiners.push_back(std::async(std::launch::async, [job] { return Join(job); }));
    gate.open.set_value();
    for (auto& j : joiners) {
        ASSERT_EQ(j.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(j.get());
    }
    Release(job);
}

TEST_F(PoolTest, DestroyWhileSubmittingAcceptsNothingLateAndLosesNothing) {
    Pool* pool = nullptr;
    ASSERT_TRUE(CreatePool(&pool, 2, 0, {kAffinityAll, 0}));
    // A long job keeps the destruction waiting, so the pool stays valid while submitters run
    // into the closed pool.
    Gate hold;
    std::atomic<int> started{0};
    BlockingJob longJob{&hold, &started};
    // Occupies one of the two workers until the gate opens, and the pool is deleted only after
    // that worker has ended.
    ASSERT_TRUE(PoolRun(pool, RunBlockingJob, &longJob));
    ASSERT_TRUE(WaitFor(started, 1));

    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&] {
            while (PoolRun(pool, CountJob, &ran)) ++accepted;
        });
    // Gives the submitters time to get jobs accepted before the pool closes; otherwise the check
    // for more than 0 could fail.
    std::this_thread::sleep_for(20ms);
    std::thread destroyer([&] { DestroyPool(pool); });
    // These joins must come before the gate opens. Once the long job ends the pool can be deleted,
    // and a submitter still calling into it would use freed memory.
    for (auto& s : submitters) s.join();  // each has seen the pool closed
    hold.open.set_value();
    destroyer.join();
    EXPECT_GT(accepted.load(), 0);
    // Closing the pool waits for submissions that already took a worker, and each worker finishes
    // its job before it ends. So each accepted job has run by now.
    EXPECT_EQ(ran.load(), accepted.load());
}

TEST_F(PoolTest, JobsActOnTheirWorkerAndTheWorkerIsRestoredAfterwards) {
    // Looks for a processor this process may use, since processor 0 can be excluded, for example
    // in a container.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int32_t cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    Pool* pool = nullptr;
    ASSERT_TRUE(CreatePool(&pool, 1, 1, {kAffinityOne, cpu}));
    struct Probe {
        uint32_t tid = 0;
        // Lies outside the range of nice values, so a probe that never ran cannot pass for a real
        // reading.
        int niceInside = 99;
        bool set = false;
    } probe;
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(PoolSubmit(
        pool,
        [](void* arg) -> void* {
            auto* p = static_cast<Probe*>(arg);
            p->tid = platform::CurrentThreadId();
            p->set = SetPriority(GetCurrent(), kPriorityLowest) &&
                     SetAffinity({kAffinityAll, 0}, GetCurrent());
            // On Linux the nice value belongs to the thread, so asking by thread id shows the
            // worker's own priority.
            p->niceInside = getpriority(PRIO_PROCESS, p->tid);
            return nullptr;
        },
        &probe, &job));
    ASSERT_TRUE(Join(job));
    EXPECT_TRUE(probe.set);
    EXPECT_EQ(probe.niceInside, 10);
    ThreadRecord* worker = job->worker->record;
    // The worker restores its priority and affinity before it marks the job finished, so both are
    // back when the join returns.
    EXPECT_EQ(getpriority(PRIO_PROCESS, probe.tid), 0) << "priority restored after the job";
    AffinitySpec spec{};
    ASSERT_TRUE(GetAffinity(worker, &spec));
    EXPECT_EQ(spec.mode, kAffinityOne) << "the pool's affinity is back";
    EXPECT_EQ(spec.index, cpu);
    EXPECT_FALSE(SetPriority(job, kPriorityNormal)) << "a finished job has no thread";
    Release(job);
    EXPECT_TRUE(DestroyPool(pool));
}

TEST_F(PoolTest, WorkerThatCannotStartFailsTheSubmission) {
    Pool* pool = nullptr;
    ASSERT_TRUE(CreatePool(&pool, 1, 0, {kAffinityAll, 0}));
    Gate gate;
    std::atomic<int> started{0};
    BlockingJob blocking{&gate, &started};
    // Keeps the only worker busy, so the next submission has to start a thread.
    ASSERT_TRUE(PoolRun(pool, RunBlockingJob, &blocking));
    ASSERT_TRUE(WaitFor(started, 1));
    {
        // Installed only after the first worker is running, so the failure hits just the growth of
        // the pool.
        zvtest::FakeThreadSystem fake;
        zvtest::ScopedThreadSystem installed(&fake);
        fake.failStart = true;
        std::atomic<int> counter{0};
        EXPECT_FALSE(PoolRun(pool, CountJob, &counter));
        // A worker that fails to start is freed before it is added to the pool's list, so the
        // count stays at 1.
        EXPECT_EQ(WorkerCount(pool), 1u);
    }
    gate.open.set_value();
    EXPECT_TRUE(DestroyPool(pool));
}

TEST_F(PoolTest, IdlePoolUsesNoProcessorTime) {
    Pool* pool = nullptr;
    ASSERT_TRUE(CreatePool(&pool, 4, 0, {kAffinityAll, 0}));
    std::atomic<int> counter{0};
    // Sends one worker through a whole job, so the measurement also covers a worker that has gone
    // back to waiting.
    ASSERT_TRUE(PoolRun(pool, CountJob, &counter));
    ASSERT_TRUE(WaitFor(counter, 1));
    // The counter rises before the job returns, so the worker gets a moment to reach its wait
    // again.
    std::this_thread::sleep_for(10ms);
    const int64_t before = ProcessCpuMicroseconds();
    std::this_thread::sleep_for(1s);
    const int64_t used = ProcessCpuMicroseconds() - before;
    // 10,000 of 1,000,000 microseconds is 1 % of one processor. Idle workers block on an event,
    // and one that polled in a tight loop would use far more.
    EXPECT_LT(used, 10'000) << "microseconds of CPU over 1 s of idle workers";
    EXPECT_TRUE(DestroyPool(pool));
}

}  // namespace
