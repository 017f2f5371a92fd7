/*
 * Checks the queue on one thread first, for push order, the answers when empty and the exchange
 * done by Swap, then with several producers against one consumer. An output that keeps its old
 * value shows that a refused TryPop wrote nothing. In the threaded case the value itself encodes
 * its producer, so lost, doubled and reordered items can be told apart.
 */
#include "core/queue/thread_safe_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Zelvarn::Util::ThreadSafeQueue;

TEST(ThreadSafeQueue, EmptyQueueAnswersFalseAndLeavesOutputAlone) {
    ThreadSafeQueue<int> queue;
    int out = 42;
    EXPECT_FALSE(queue.TryPop(out));
    EXPECT_EQ(out, 42);
    EXPECT_FALSE(queue.Pop());
}

TEST(ThreadSafeQueue, OperationsKeepPushOrder) {
    enum Op { kPush, kPop, kTryPop, kFront };
    struct Step {
        Op op;
        int value;  // pushed, or expected from TryPop and Front
        bool result;
    } steps[] = {
        {kPush, 1, true},    {kPush, 2, true}, {kPush, 3, true},  {kFront, 1, true},
        {kTryPop, 1, true},  {kPop, 0, true},  {kFront, 3, true}, {kTryPop, 3, true},
        {kTryPop, 3, false}, {kPop, 0, false}, {kPush, 4, true},  {kTryPop, 4, true},
    };
    ThreadSafeQueue<int> queue;
    int out = 0;
    int index = 0;
    for (const Step& s : steps) {
        // Pop hands back no element, so only its result is compared. Front has no way to report an
        // empty queue, so the steps use it only while something is queued.
        switch (s.op) {
            case kPush:
                queue.Push(s.value);
                break;
            case kPop:
                EXPECT_EQ(queue.Pop(), s.result) << "step " << index;
                break;
            case kFront:
                EXPECT_EQ(queue.Front(), s.value) << "step " << index;
                break;
            case kTryPop:
                EXPECT_EQ(queue.TryPop(out), s.result) << "step " << index;
                // A refused TryPop leaves out alone, so the ninth step still expects 3, the value
                // the eighth step took.
                EXPECT_EQ(out, s.value) << "step " << index;
                break;
        }
        ++index;
    }
}

TEST(ThreadSafeQueue, SwapTakesEverythingInOrderAndLeavesItEmpty) {
    ThreadSafeQueue<std::string> queue;
    queue.Push("a");
    queue.Push("b");
    queue.Push("c");
    std::deque<std::string> drained;
    queue.Swap(drained);
    EXPECT_EQ(drained, (std::deque<std::string>{"a", "b", "c"}));
    std::string out = "untouched";
    EXPECT_FALSE(queue.TryPop(out));
    EXPECT_EQ(out, "untouched");

    // What the caller held goes into the queue.
    std::deque<std::string> pending{"x"};
    queue.Swap(pending);
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(queue.TryPop(out));
    EXPECT_EQ(out, "x");
}

TEST(ThreadSafeQueue, FunctionObjectsRunAfterTheLockIsReleased) {
    ThreadSafeQueue<std::function<void()>> queue;
    std::vector<int> ran;
    // A task that queues another task must not deadlock the drain.
    queue.Push([&] {
        ran.push_back(1);
        queue.Push([&] { ran.push_back(2); });
    });
    for (int round = 0; round < 2; ++round) {
        // Swap exchanges contents, so a new empty deque per round keeps finished tasks from going
        // back into the queue. The first task pushes into the queue and not into drained, which
        // keeps this iteration valid; round 1 then picks up the second task.
        std::deque<std::function<void()>> drained;
        queue.Swap(drained);
        for (auto& task : drained) task();
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(ThreadSafeQueue, ProducersOnManyThreadsLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    ThreadSafeQueue<int> queue;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&queue, t] {
            // Values are unique over all producers, and dividing by kEach gives the producer back:
            // t = 2 and i = 7 push 10007, and 10007 / 5000 is 2.
            for (int i = 0; i < kEach; ++i) queue.Push(t * kEach + i);
        });
    std::vector<int> seen(kThreads * kEach, 0);
    // Starting at -1 lets the value 0, the first item of producer 0, pass the greater-than check.
    std::vector<int> lastOfProducer(kThreads, -1);
    int taken = 0;
    while (taken < kThreads * kEach) {
        int value;
        // Empty only means that the producers are behind, so the consumer spins until the count is
        // complete.
        if (!queue.TryPop(value)) continue;
        ++seen[value];
        // Each producer's items come out in its own order.
        EXPECT_GT(value, lastOfProducer[value / kEach]);
        lastOfProducer[value / kEach] = value;
        ++taken;
    }
    for (auto& p : producers) p.join();
    for (int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
