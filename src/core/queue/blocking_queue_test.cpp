/*
 * Tests the blocking pop with a consumer on its own thread and the test thread pushing. Together
 * they check that a waiting pop wakes, that queued items come out without waiting, that no wake-up
 * is lost over many pushes, and that waiting costs almost no processor time. Waits on the consumer
 * have a time limit, so a stuck pop is reported as a failure.
 */
#include "core/queue/blocking_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using Zelvarn::Util::BlockingQueue;
using namespace std::chrono_literals;

// RUSAGE_THREAD covers only the calling thread, so this must be called on the thread being
// measured. User and system time are added together.
int64_t ThreadCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

TEST(BlockingQueue, BlockedConsumerWakesForOnePushAndGetsIt) {
    BlockingQueue<int> queue;
    std::promise<void> waiting;
    auto consumer = std::async(std::launch::async, [&] {
        waiting.set_value();
        int out = 0;
        bool got = queue.TryPop(out);
        return got ? out : -1;
    });
    // The promise is set before TryPop is called, so it proves only that the thread has started.
    waiting.get_future().wait();
    std::this_thread::sleep_for(20ms);  // let it reach the wait
    ASSERT_EQ(consumer.wait_for(0ms), std::future_status::timeout) << "pop did not wait";
    queue.Push(7);
    ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(consumer.get(), 7);
}

TEST(BlockingQueue, ItemsPushedBeforeTheWaitComeOutWithoutBlocking) {
    BlockingQueue<int> queue;
    queue.Push(1);
    queue.Push(2);
    auto pops = std::async(std::launch::async, [&] {
        std::vector<int> got;
        int out = 0;
        if (queue.TryPop(out)) got.push_back(out);
        if (queue.TryPop(out)) got.push_back(out);
        // The two pushes signalled once and neither pop consumed it: the next pop returns at
        // once, empty-handed.
        got.push_back(queue.TryPop(out) ? out : -1);
        return got;
    });
    ASSERT_EQ(pops.wait_for(10s), std::future_status::ready) << "a pop blocked";
    EXPECT_EQ(pops.get(), (std::vector<int>{1, 2, -1}));
}

TEST(BlockingQueue, OneConsumerReceivesEveryItemInOrder) {
    // The queue keeps going empty and non-empty while the consumer waits; no push may be missed.
    constexpr int kItems = 20000;
    BlockingQueue<int> queue;
    auto consumer = std::async(std::launch::async, [&] {
        std::vector<int> got;
        int out = 0;
        while (true) {
            // A pop may return false after a stale signal, so the loop simply tries again. Items
            // run from 0 to 19999, which leaves -1 free as the end mark.
            if (!queue.TryPop(out)) continue;
            if (out < 0) break;
            got.push_back(out);
        }
        return got;
    });
    for (int i = 0; i < kItems; ++i) {
        queue.Push(i);
        // Yielding now and then gives the consumer a chance to empty the queue, so that the
        // empty-to-one signal is exercised repeatedly.
        if (i % 64 == 0) std::this_thread::yield();
    }
    queue.Push(-1);
    ASSERT_EQ(consumer.wait_for(30s), std::future_status::ready) << "consumer missed a wake-up";
    std::vector<int> got = consumer.get();
    ASSERT_EQ(got.size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i);
}

TEST(BlockingQueue, BlockedPopUsesNoProcessorTime) {
    BlockingQueue<int> queue;
    auto consumer = std::async(std::launch::async, [&] {
        // Both readings are taken on the consumer thread, around the whole wait.
        int64_t before = ThreadCpuMicroseconds();
        int out = 0;
        while (!queue.TryPop(out)) {
        }
        return ThreadCpuMicroseconds() - before;
    });
    std::this_thread::sleep_for(1s);
    queue.Push(1);
    ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready);
    // The limit of 10,000 microseconds is 1% of the blocked second; a pop that spun would use far
    // more.
    EXPECT_LT(consumer.get(), 10'000) << "microseconds of CPU while blocked for 1 s";
}

}  // namespace
