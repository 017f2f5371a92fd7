#include "core/time/clock_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/time/time.h"
#include "support/clock_fake.h"
#include "support/process_fake.h"

namespace Zelvarn::Time {
namespace {

class ClockStateTest : public ::testing::Test {
  protected:
    void SetUp() override { Shutdown(); }
    void TearDown() override { Shutdown(); }
    zvtest::FakeClock clock;
};

TEST_F(ClockStateTest, CounterAnchoredToTheSystemTime) {
    clock.counter = 777;
    clock.systemTime = kFileTimeOf2000 + 5;
    const ClockState state = CreateClockState(platform::CurrentClockSources(), 6, 0);
    EXPECT_TRUE(state.counterUsable);
    EXPECT_EQ(state.frequency, 10'000'000);
    EXPECT_EQ(state.baseCounter, 777);
    EXPECT_EQ(state.baseTime, 500);
    EXPECT_DOUBLE_EQ(state.nsPerTick, 100.0);
    EXPECT_DOUBLE_EQ(state.usPerTick, 0.1);
    EXPECT_DOUBLE_EQ(state.msPerTick, 1e-4);
    EXPECT_DOUBLE_EQ(state.sPerTick, 1e-7);
}

TEST_F(ClockStateTest, WithoutATrustedCounterTheSystemTimeIsUsed) {
    struct Case {
        uint32_t major;
        uint32_t minor;
        bool counterAvailable;
        int64_t frequency;
    } cases[] = {
        {6, 3, false, 10'000'000},  // no counter
        {6, 3, true, 0},            // a counter without a frequency
        {5, 0, true, 10'000'000},   // too old to trust any counter
        {4, 10, true, 10'000'000},
    };
    for (const Case& c : cases) {
        clock.counterAvailable = c.counterAvailable;
        clock.frequency = c.frequency;
        clock.tickReads = 0;
        const ClockState state =
            CreateClockState(platform::CurrentClockSources(), c.major, c.minor);
        EXPECT_FALSE(state.counterUsable) << c.major << "." << c.minor;
        EXPECT_EQ(state.frequency, 0) << c.major << "." << c.minor;
        EXPECT_EQ(clock.tickReads, 0) << "no calibration on " << c.major << "." << c.minor;
    }
}

// The process-wide state takes the version from the one seam that the file layer and the
// process helpers read too.
TEST_F(ClockStateTest, TheProcessStateTakesTheVersionFromTheSeam) {
    clock.counter = 777;
    for (const platform::process::OsVersion& version :
         {platform::process::OsVersion{5, 0, 2195}, platform::process::OsVersion{6, 3, 9600}}) {
        Shutdown();
        zvtest::FakeProcessSystem system;
        system.version = version;
        EXPECT_EQ(GetClockState().counterUsable, version.major >= 6) << version.major;
    }
}

// On 5.1 and 5.2 the counter must keep pace with the tick: here the tick moves 1 ms per read.
TEST_F(ClockStateTest, CalibrationAcceptsACounterWithinTenPercentOfTheTick) {
    clock.tickStep = 1;
    struct Case {
        int64_t countsPerMs;  // at 10 MHz, 10000 is exact
        bool accepted;
    } cases[] = {
        {10000, true}, {10900, true},  {9200, true}, {11200, false},
        {9000, false}, {20000, false}, {0, false},
    };
    for (const Case& c : cases) {
        clock.counterStep = c.countsPerMs;
        clock.tickReads = 0;
        const ClockState state = CreateClockState(platform::CurrentClockSources(), 5, 1);
        EXPECT_EQ(state.counterUsable, c.accepted) << c.countsPerMs;
        // The start, the reference change, and one change per attempt.
        EXPECT_EQ(clock.tickReads, c.accepted ? 3 : 5) << c.countsPerMs;
    }
}

TEST_F(ClockStateTest, CalibrationNeedsAFrequency) {
    clock.frequency = 0;
    clock.tickStep = 1;
    EXPECT_FALSE(CalibrateCounter(platform::CurrentClockSources()));
    EXPECT_EQ(clock.tickReads, 0);
}

TEST_F(ClockStateTest, ConcurrentFirstReadersShareOneState) {
    clock.counter = 42;
    clock.systemTime = kFileTimeOf2000 + 1234;
    clock.frequencyDelayMs = 20;  // the creator is still busy when the others arrive
    constexpr int kThreads = 16;
    std::atomic<bool> go{false};
    std::vector<int64_t> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = Now();
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(clock.frequencyReads, 1);
    EXPECT_EQ(clock.systemTimeReads, 1);
    for (int64_t now : seen) EXPECT_EQ(now, 123400);
}

TEST_F(ClockStateTest, ShutdownDropsTheStateAndTheNextReaderAnchorsAgain) {
    clock.systemTime = kFileTimeOf2000;
    EXPECT_EQ(Now(), 0);
    clock.systemTime = kFileTimeOf2000 + 10'000'000;  // the system clock is set a second on
    clock.counter = 5;
    EXPECT_EQ(Now(), 500);  // still the first anchor
    Shutdown();
    EXPECT_EQ(Now(), 1'000'000'000);
    EXPECT_EQ(clock.frequencyReads, 2);
}

}  // namespace
}  // namespace Zelvarn::Time
