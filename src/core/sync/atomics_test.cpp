/*
 * Checks the results of single calls, then that updates from several threads all count.
 */
#include "core/sync/atomics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Zelvarn::System {
namespace {

TEST(AtomicCompareExchange, SwapsOnlyTheExpectedValue) {
    int32_t target = 5;
    EXPECT_FALSE(AtomicCompareExchange(4, 9, &target));
    EXPECT_EQ(target, 5);
    EXPECT_TRUE(AtomicCompareExchange(5, 9, &target));
    EXPECT_EQ(target, 9);
}

// Steps across zero in both directions, and each answer must be the value after the change.
TEST(AtomicIncrement, AnswersTheNewValueAcrossTheRange) {
    int32_t target = -1;
    EXPECT_EQ(AtomicIncrement(&target), 0);
    EXPECT_EQ(AtomicDecrement(&target), -1);
    EXPECT_EQ(AtomicDecrement(&target), -2);
}

TEST(AtomicIncrement, NoUpdateIsLostBetweenThreads) {
    int32_t counter = 0;
    // Each of the 8 * 10000 rounds adds 2 by compare-exchange and takes 1 off again, so this also
    // ends at 80000. One lost swap would leave it 2 short, one lost decrement 1 too high.
    int32_t claims = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                AtomicIncrement(&counter);
                int32_t seen = claims;
                while (!AtomicCompareExchange(seen, seen + 2, &claims)) seen = claims;
                AtomicDecrement(&claims);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(claims, 80000);
}

}  // namespace
}  // namespace Zelvarn::System
