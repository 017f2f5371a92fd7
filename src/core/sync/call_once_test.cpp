/*
 * Checks that concurrent callers share one run and return only after it, and that clearing the
 * flag allows another.
 */
#include "core/sync/call_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Zelvarn::System {
namespace {

struct Shared {
    OnceFlag flag;
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
};

// Holds the run open until a second caller has arrived and is waiting.
void RunUntilSecondCallerWaits(void* argument) {
    Shared* shared = static_cast<Shared*>(argument);
    // The run cannot end before callers reaches 2. As done is still 0 until then, the second
    // thread has to take the waiting path and not the early return.
    shared->runs++;
    while (shared->flag.callers.load() < 2) std::this_thread::yield();
    shared->finished = true;
}

TEST(CallOnce, ConcurrentCallersRunItOnceAndWaitForIt) {
    Shared shared;
    bool finishedWhenReturned[2] = {};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            CallOnce(&shared.flag, &RunUntilSecondCallerWaits, &shared);
            // Read right after CallOnce returns, so it is true for the second thread only if that
            // thread waited.
            finishedWhenReturned[i] = shared.finished.load();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared.runs.load(), 1);
    EXPECT_TRUE(finishedWhenReturned[0]);
    EXPECT_TRUE(finishedWhenReturned[1]);
    EXPECT_EQ(shared.flag.done.load(), 1);
}

TEST(CallOnce, LaterCallsDoNothingUntilTheFlagIsReset) {
    OnceFlag flag;
    int runs = 0;
    auto count = [](void* argument) { ++*static_cast<int*>(argument); };
    CallOnce(&flag, count, &runs);
    CallOnce(&flag, count, &runs);
    EXPECT_EQ(runs, 1);
    // Both fields have to be cleared. callers is still 1 here, so with done alone at 0 the next
    // call would wait for a run that nobody starts.
    flag.done = 0;
    flag.callers = 0;
    CallOnce(&flag, count, &runs);
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace Zelvarn::System
