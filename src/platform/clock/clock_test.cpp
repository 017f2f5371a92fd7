/*
 * Checks the real clock sources against direct clock_gettime readings and against each other, then
 * checks that an installed table is used until null restores the real one.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

namespace platform {
namespace {

uint64_t RealtimeAsFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 10'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 100 +
           kUnixEpochFileTime;
}

TEST(RealClockSources, SystemTimeIsAFileTimeOfNow) {
    // Readings on both sides bracket the call, so no tolerance is needed as long as the clock is
    // not set back meanwhile.
    const uint64_t before = RealtimeAsFileTime();
    const uint64_t fileTime = RealClockSources().getSystemTimeAsFileTime();
    const uint64_t after = RealtimeAsFileTime();
    EXPECT_GE(fileTime, before);
    EXPECT_LE(fileTime, after);
    // And the result is in this century, not off by the epoch or the unit.
    EXPECT_GT(fileTime, uint64_t{125911584000000000});
    // The lower bound is the Unix epoch plus 946,684,800 seconds, 2000-01-01 UTC; this one is
    // 2100-01-01 UTC.
    EXPECT_LT(fileTime, uint64_t{157469184000000000});
}

TEST(RealClockSources, CounterAndTickAreOneMonotonicClock) {
    const ClockSources& real = RealClockSources();
    int64_t frequency = 0;
    ASSERT_TRUE(real.queryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 1'000'000'000);

    int64_t first = 0;
    int64_t second = 0;
    ASSERT_TRUE(real.queryPerformanceCounter(&first));
    const uint32_t tick = real.getTickCount();
    ASSERT_TRUE(real.queryPerformanceCounter(&second));
    EXPECT_LE(first, second);
    // The tick is the counter in milliseconds, cut to 32 bits.
    EXPECT_GE(tick, static_cast<uint32_t>(first / 1'000'000));
    EXPECT_LE(tick, static_cast<uint32_t>(second / 1'000'000));
}

uint32_t FixedTick() {
    return 7;
}

TEST(ClockSources, InstalledSourcesAreUsedUntilRestored) {
    // A copy of the real table, so only the tick is replaced. It lives on the stack and must be
    // uninstalled before the test returns, hence EXPECT and not ASSERT while it is installed.
    ClockSources fake = RealClockSources();
    fake.getTickCount = FixedTick;
    SetClockSources(&fake);
    EXPECT_EQ(CurrentClockSources().getTickCount(), 7u);
    SetClockSources(nullptr);
    EXPECT_EQ(&CurrentClockSources(), &RealClockSources());
}

}  // namespace
}  // namespace platform
