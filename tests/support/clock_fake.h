#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock/clock.h"

namespace zvtest {

// A clock the test steers. While it lives, every platform clock source reads it. One at a time.
class FakeClock {
  public:
    FakeClock() {
        Install(this);
        platform::SetClockSources(&Sources());
    }
    ~FakeClock() {
        platform::SetClockSources(nullptr);
        Install(nullptr);
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // The performance counter; with counterAvailable false both its queries fail.
    std::atomic<bool> counterAvailable{true};
    std::atomic<int64_t> frequency{10'000'000};
    std::atomic<int64_t> counter{0};
    std::atomic<int64_t> counterStep{0};  // added after every counter read
    // Milliseconds to sleep inside each frequency query, to widen races on first use.
    std::atomic<int> frequencyDelayMs{0};

    std::atomic<uint64_t> systemTime{125911584000000000};  // 2000-01-01 00:00:00 UTC

    std::atomic<uint32_t> tick{0};
    std::atomic<uint32_t> tickStep{0};  // added after every tick read; wraps at 2^32

    std::atomic<int> frequencyReads{0};
    std::atomic<int> counterReads{0};
    std::atomic<int> systemTimeReads{0};
    std::atomic<int> tickReads{0};

  private:
    static void Install(FakeClock* clock);
    static const platform::ClockSources& Sources();
};

}  // namespace zvtest
