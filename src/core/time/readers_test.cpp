/*
 * Drives the time readers through a fake clock, then once against the real one. The clock state is
 * created by the first reader and kept, so a test sets the frequency, the counter's availability
 * and the anchor before its first reading; later changes reach only the values read each time.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>

#include "core/time/time.h"
#include "support/clock_fake.h"

namespace Zelvarn::Time {
namespace {

// The state outlives a test, so it is dropped on both sides: each test anchors to its own clock
// and leaves nothing to the next.
class ReadersTest : public ::testing::Test {
  protected:
    void SetUp() override { Shutdown(); }
    void TearDown() override { Shutdown(); }
};

TEST_F(ReadersTest, NowRunsOnTheCounterFromItsAnchor) {
    zvtest::FakeClock clock;
    clock.counter = 1'000;
    clock.systemTime = 126000000000000000;  // some time in 2000
    const int64_t anchor = FileTimeToNanoseconds(126000000000000000);
    EXPECT_EQ(Now(), anchor);
    clock.counter = 1'000 + 25'000'000;  // 2.5 s at 10 MHz
    EXPECT_EQ(Now(), anchor + 2'500'000'000);
    clock.systemTime = kFileTimeOf2000;  // later changes of the system time are not followed
    EXPECT_EQ(Now(), anchor + 2'500'000'000);
}

TEST_F(ReadersTest, NowFollowsTheSystemTimeWithoutACounter) {
    zvtest::FakeClock clock;
    clock.counterAvailable = false;
    clock.systemTime = kFileTimeOf2000 + 7;
    EXPECT_EQ(Now(), 700);
    clock.systemTime = kFileTimeOf2000 - 7;
    EXPECT_EQ(Now(), -700);
    clock.systemTime = 0;
    EXPECT_EQ(Now(), std::numeric_limits<int64_t>::min());
}

TEST_F(ReadersTest, TickReadersScaleTheCounterAndTruncate) {
    zvtest::FakeClock clock;
    clock.frequency = 3'000'000;
    clock.counter = 123'456'791;  // 41.152263667 s
    // 123456791 / 3000000 s is 41152263666.67 ns; the fraction is cut off, not rounded.
    EXPECT_EQ(TickNanoseconds(), 41'152'263'666);
    EXPECT_EQ(TickMicroseconds(), 41'152'263);
    EXPECT_EQ(TickMilliseconds(), 41'152);
    EXPECT_EQ(TickSeconds(), 41);
    EXPECT_EQ(clock.frequencyReads, 1);  // the first reader created the state
}

TEST_F(ReadersTest, TickReadersFallBackToTheExtendedTick) {
    zvtest::FakeClock clock;
    clock.counterAvailable = false;
    clock.tick = 1'234'567;
    const int64_t ms = TickMilliseconds();
    // Only the low half is compared: the process-wide extension may already have counted wraps in
    // other tests.
    EXPECT_EQ(static_cast<uint32_t>(ms), 1'234'567u);
    EXPECT_EQ(TickNanoseconds(), ms * 1'000'000);
    EXPECT_EQ(TickMicroseconds(), ms * 1000);
    EXPECT_EQ(TickSeconds(), ms / 1000);
}

TEST_F(ReadersTest, RealClockGivesTheWallTimeAndMovesForward) {
    const time_t before = time(nullptr);
    const int64_t now = Now();
    const time_t after = time(nullptr);
    // 946684800 is the Unix time of 2000-01-01. The second of slack on each side covers the
    // truncation to whole seconds.
    const int64_t unixSeconds = now / 1'000'000'000 + 946684800;
    EXPECT_GE(unixSeconds, before - 1);
    EXPECT_LE(unixSeconds, after + 1);

    const int64_t first = TickNanoseconds();
    timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
    const int64_t second = TickNanoseconds();
    EXPECT_GE(second - first, 2'000'000);
    EXPECT_LT(second - first, 2'000'000'000);
}

}  // namespace
}  // namespace Zelvarn::Time
