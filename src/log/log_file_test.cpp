/*
 * Checks the stamped file name and the life of a file log under a steered clock. The name tests
 * set a time and compare the whole path; the file test starts a log, writes a line, shuts down and
 * makes sure that later lines stay out.
 */
#include "log/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/time/time.h"
#include "log/record.h"
#include "log/sink_registry.h"
#include "support/clock_fake.h"
#include "support/temp_dir.h"

namespace hlvn::log {
namespace {

// Steers the wall clock. The time layer's anchored state is dropped on both ends, so that Now
// reads the fake system time while this lives and the real one afterwards.
class SteeredClock {
  public:
    SteeredClock() {
        clock_.counterAvailable = false;
        Zelvarn::Time::Shutdown();
    }
    // This body runs before clock_ is destroyed, so the time layer drops its state while the fake
    // is still in place.
    ~SteeredClock() { Zelvarn::Time::Shutdown(); }

    void Set(const Zelvarn::Time::Calendar& calendar) {
        clock_.systemTime =
            Zelvarn::Time::NanosecondsToFileTime(Zelvarn::Time::FromCalendar(calendar));
    }

  private:
    zvtest::FakeClock clock_;
};

// Fractions are cut, not rounded: 250,999 nanoseconds give ".000250", and 999 give no fraction at
// all.
TEST(MakeTimestampedLogPath, StampBeforeTheLastDotFractionOnlyWhenNotZero) {
    struct Case {
        const char* path;
        int32_t nanosecond;
        const char* result;
    } cases[] = {
        {"Logs/halvane-setup.log", 250'000, "Logs/halvane-setup-20261218T014501.000250.log"},
        {"Logs/halvane-setup.log", 250'999, "Logs/halvane-setup-20261218T014501.000250.log"},
        {"Logs/halvane-setup.log", 0, "Logs/halvane-setup-20261218T014501.log"},
        {"Logs/halvane-setup.log", 999, "Logs/halvane-setup-20261218T014501.log"},
        {"Logs/halvane-setup.log", 999'999'000, "Logs/halvane-setup-20261218T014501.999999.log"},
        {"Logs/a.b.log", 0, "Logs/a.b-20261218T014501.log"},
        {"Logs/halvane", 0, "Logs/halvane-20261218T014501"},
        // The last dot of the whole path, even when it is in a folder name.
        {"my.logs/halvane", 0, "my-20261218T014501.logs/halvane"},
    };
    SteeredClock clock;
    for (const Case& c : cases) {
        clock.Set({2026, 12, 18, 1, 45, 1, c.nanosecond, 0, 0});
        EXPECT_EQ(MakeTimestampedLogPath(c.path), c.result) << c.path << " " << c.nanosecond;
    }
    // One-digit fields show the zero padding in every part of the stamp.
    clock.Set({2000, 1, 2, 3, 4, 5, 6'000, 0, 0});
    EXPECT_EQ(MakeTimestampedLogPath("x.log"), "x-20000102T030405.000006.log");
}

TEST(StartFileLog, WritesIntoTheStampedFileOfTheFolder) {
    zvtest::TempDir dir;
    std::string path;
    {
        // The fake clock covers both the opening and the first line, so the file name and the line
        // carry the same known time.
        SteeredClock clock;
        clock.Set({2026, 12, 18, 1, 45, 1, 250'000, 0, 0});
        path = StartFileLog(dir.str(), "halvane-launcher.log");
        HLVN_LOG(GetMainSource(), 3) << "first";
    }
    EXPECT_EQ(path, (dir / "halvane-launcher-20261218T014501.000250.log").string());
    EXPECT_TRUE(IsStarted());
    EXPECT_TRUE(IsCurrentLogPath(path));
    // The 31 characters are the level letter and a space (2), the time (26) and " [M" (3). The
    // comparison stops there, before text that the test does not fix.
    EXPECT_EQ(zvtest::ReadFile(path).substr(0, 31), "W 2026-12-18 01:45:01.000250 [M");
    // Deletes the sinks and then forgets the path, so the same path no longer counts as the
    // current log.
    Shutdown();
    EXPECT_FALSE(IsCurrentLogPath(path));
    HLVN_LOG(GetMainSource(), 3) << "after shutdown";
    EXPECT_EQ(zvtest::ReadFile(path).find("after shutdown"), std::string::npos);
}

}  // namespace
}  // namespace hlvn::log
