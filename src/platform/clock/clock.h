#pragma once

#include <cstdint>

// The operating system's clocks, as the time layer sees them. Nothing else in the program reads
// a clock from the system directly.
namespace platform {

// FILETIME (100-ns units since 1601-01-01 UTC) of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t kUnixEpochFileTime = 116444736000000000;

// Every source is a plain function pointer so that a test can replace any one of them.
struct ClockSources {
    // Ticks per second of the performance counter; false when there is no counter.
    bool (*queryPerformanceFrequency)(int64_t* frequency);
    // The performance counter: monotonic, from an arbitrary origin; false when unavailable.
    bool (*queryPerformanceCounter)(int64_t* counter);
    // The system time as a FILETIME value.
    uint64_t (*getSystemTimeAsFileTime)();
    // Milliseconds from an arbitrary origin; wraps at 2^32.
    uint32_t (*getTickCount)();
};

// CLOCK_MONOTONIC as a 1e9 Hz counter, CLOCK_REALTIME as a FILETIME, and the monotonic
// milliseconds cut to 32 bits as the tick.
const ClockSources& RealClockSources();

// The sources in use: the real ones unless a test installed others.
const ClockSources& CurrentClockSources();

// Installs other sources (kept by the caller for as long as they are installed); null restores
// the real ones. Meant for tests, at points where no other thread reads the clock.
void SetClockSources(const ClockSources* sources);

}  // namespace platform
