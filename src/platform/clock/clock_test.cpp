#include "platform/clock/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

namespace platform {
namespace {

TEST(RealClockSources, SystemTimeIsAFileTimeOfNow) {
    const ClockSources& real = RealClockSources();
    const time_t before = time(nullptr);
    const uint64_t fileTime = real.getSystemTimeAsFileTime();
    const time_t after = time(nullptr);
    const int64_t unixSeconds = static_cast<int64_t>((fileTime - kUnixEpochFileTime) / 10'000'000);
    EXPECT_GE(unixSeconds, before);
    EXPECT_LE(unixSeconds, after);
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
    ClockSources fake = RealClockSources();
    fake.getTickCount = FixedTick;
    SetClockSources(&fake);
    EXPECT_EQ(CurrentClockSources().getTickCount(), 7u);
    SetClockSources(nullptr);
    EXPECT_EQ(&CurrentClockSources(), &RealClockSources());
}

}  // namespace
}  // namespace platform
