/*
 * Reads the system clocks with clock_gettime behind a table of function pointers and publishes the
 * table in use through an atomic pointer. Counter and tick share CLOCK_MONOTONIC, so setting the
 * date moves only the FILETIME.
 */
#include "platform/clock/clock.h"

#include <time.h>

#include <atomic>

namespace platform {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

int64_t ReadNanoseconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

bool RealFrequency(int64_t* frequency) {
    *frequency = kNanosecondsPerSecond;
    return true;
}

bool RealCounter(int64_t* counter) {
    *counter = ReadNanoseconds(CLOCK_MONOTONIC);
    return true;
}

uint64_t RealSystemTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Signed, because tv_sec is negative before 1970. One second and 500 ns after the epoch gives
    // 10,000,005 units plus the offset.
    const int64_t fileTime = static_cast<int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100 +
                             static_cast<int64_t>(kUnixEpochFileTime);
    // A clock set before 1601 has no FILETIME; the earliest one is the nearest.
    return fileTime < 0 ? 0 : static_cast<uint64_t>(fileTime);
}

uint32_t RealTickCount() {
    // The cast keeps the low 32 bits, so the tick returns to 0 after about 49.7 days.
    return static_cast<uint32_t>(ReadNanoseconds(CLOCK_MONOTONIC) / 1'000'000);
}

constexpr ClockSources kReal{RealFrequency, RealCounter, RealSystemTime, RealTickCount};

// Never null: SetClockSources stores kReal in place of null, so readers dereference it unchecked.
std::atomic<const ClockSources*> g_current{&kReal};

}  // namespace

const ClockSources& RealClockSources() {
    return kReal;
}

const ClockSources& CurrentClockSources() {
    return *g_current.load(std::memory_order_acquire);
}

void SetClockSources(const ClockSources* sources) {
    g_current.store(sources ? sources : &kReal, std::memory_order_release);
}

}  // namespace platform
