/*
 * Checks the widening of the 32-bit tick, first with a private extension and a scripted tick, then
 * with threads racing on one extension, and last through the process-wide TickCount64 over a fake
 * clock.
 */
#include "core/time/tick_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/time/time.h"
#include "support/clock_fake.h"

namespace Zelvarn::Time {
namespace {

std::atomic<uint32_t> g_tick{0};
uint32_t ReadTick() {
    return g_tick.load();
}
// Gives each call the next tick, so a lost or repeated reading shows up in the results.
uint32_t ReadAndAdvanceTick() {
    return g_tick.fetch_add(1);
}

TEST(ExtendTick, CountsEachWrapOnce) {
    struct Step {
        uint32_t tick;
        uint64_t extended;
    } steps[] = {
        {0, 0},
        {0xFFFFFFFF, 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF},  // the same value is no wrap
        {0, uint64_t{1} << 32},    // continues from 2^32
        {5, (uint64_t{1} << 32) + 5},
        {5, (uint64_t{1} << 32) + 5},
        {0x80000000, (uint64_t{1} << 32) + 0x80000000},
        {3, (uint64_t{2} << 32) + 3},
    };
    TickExtension extension;
    for (const Step& s : steps) {
        g_tick = s.tick;
        EXPECT_EQ(ExtendTick(extension, ReadTick), s.extended) << s.tick;
    }
}

// Threads racing across the wrap: each read of the tick must become exactly one extended value.
TEST(ExtendTick, ThreadsRacingAcrossTheWrapSeeEveryValueOnce) {
    constexpr int kThreads = 8;
    constexpr int kReads = 20000;
    // Puts the wrap halfway: 160000 reads starting 80000 below 0xFFFFFFFF, so the first 80001
    // values stay under 2^32.
    const uint32_t start = 0xFFFFFFFF - kThreads * kReads / 2;
    g_tick = start;
    TickExtension extension;
    std::vector<std::vector<uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < kReads; ++r)
                seen[i].push_back(ExtendTick(extension, ReadAndAdvanceTick));
        });
    }
    for (std::thread& t : threads) t.join();

    std::vector<uint64_t> all;
    for (const auto& values : seen) {
        // The tick is read and extended under one lock, so a thread's values cannot go back.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        all.insert(all.end(), values.begin(), values.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t{kThreads} * kReads);
    // A missed wrap would leave values 2^32 too low and one counted twice would leave a gap, so an
    // unbroken run proves exactly one.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], start + i) << i;
}

TEST(TickCount64, ReadsThePlatformTickAndExtendsIt) {
    zvtest::FakeClock clock;
    clock.tick = 0xFFFFFFF0;
    const uint64_t before = TickCount64();
    clock.tick = 0x10;
    const uint64_t after = TickCount64();
    // Earlier wraps may sit in the upper half, so only the low half and the difference are fixed:
    // 0x10 to the wrap plus 0x10 past it.
    EXPECT_EQ(before & 0xFFFFFFFF, 0xFFFFFFF0u);
    EXPECT_EQ(after - before, 0x20u);
}

}  // namespace
}  // namespace Zelvarn::Time
