#include <cmath>
#include <limits>

#include "core/time/clock_state.h"
#include "core/time/time.h"
#include "platform/clock/clock.h"

namespace Zelvarn::Time {
namespace {

// Truncates toward zero; values past the 64-bit range (only from a broken counter) saturate
// instead of being undefined.
int64_t Truncate(double value) {
    if (!(std::fabs(value) < 9.2233720368547758e18))
        return std::isnan(value) ? 0
               : value < 0       ? std::numeric_limits<int64_t>::min()
                                 : std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

int64_t ReadCounter() {
    int64_t counter = 0;
    platform::CurrentClockSources().queryPerformanceCounter(&counter);
    return counter;
}

// A counter reading scaled by one of the state's factors, or the extended tick scaled to the
// same unit when the counter is not used.
template <double ClockState::*Factor>
int64_t TickReading(int64_t (*fromTick)(uint64_t)) {
    const ClockState& state = GetClockState();
    if (!state.counterUsable) return fromTick(TickCount64());
    return Truncate(static_cast<double>(ReadCounter()) * (state.*Factor));
}

}  // namespace

int64_t Now() {
    const ClockState& state = GetClockState();
    if (!state.counterUsable)
        return FileTimeToNanoseconds(platform::CurrentClockSources().getSystemTimeAsFileTime());
    const double elapsed = static_cast<double>(ReadCounter() - state.baseCounter) * state.nsPerTick;
    return state.baseTime + Truncate(elapsed);
}

int64_t TickNanoseconds() {
    return TickReading<&ClockState::nsPerTick>(
        [](uint64_t ms) { return static_cast<int64_t>(ms * 1'000'000); });
}

int64_t TickMicroseconds() {
    return TickReading<&ClockState::usPerTick>(
        [](uint64_t ms) { return static_cast<int64_t>(ms * 1000); });
}

int64_t TickMilliseconds() {
    return TickReading<&ClockState::msPerTick>(
        [](uint64_t ms) { return static_cast<int64_t>(ms); });
}

int64_t TickSeconds() {
    return TickReading<&ClockState::sPerTick>(
        [](uint64_t ms) { return static_cast<int64_t>(ms / 1000); });
}

}  // namespace Zelvarn::Time
