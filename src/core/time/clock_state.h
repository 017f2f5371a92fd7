#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

namespace Zelvarn::Time {

struct ClockState {
    double nsPerTick;    // 1e9 / frequency
    double usPerTick;    // 1e6 / frequency
    double msPerTick;    // 1000 / frequency
    double sPerTick;     // 1 / frequency
    bool counterUsable;  // the performance counter is used
    int64_t frequency;   // 0 when the counter is not used
    int64_t baseCounter;
    int64_t baseTime;  // from the system time, when baseCounter was read
};

// Reads the sources once: 6.0 and later trust a counter that reports a frequency, 5.1 and 5.2
// only one that keeps pace with the tick, anything older none.
ClockState CreateClockState(const platform::ClockSources& sources, uint32_t majorVersion,
                            uint32_t minorVersion);

// Compares the counter with the millisecond tick over up to three tick changes; true when one
// of them agrees within 10%.
bool CalibrateCounter(const platform::ClockSources& sources);

// The process's clock state, created from the current sources by the first caller; concurrent
// first callers wait for it and all see the same state.
const ClockState& GetClockState();

}  // namespace Zelvarn::Time
