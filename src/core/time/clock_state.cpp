#include "core/time/clock_state.h"

#include <cmath>

#include "core/sync/call_once.h"
#include "core/time/time.h"
#include "platform/process/process_system.h"

namespace Zelvarn::Time {
namespace {

struct TickPoint {
    int64_t counter;
    uint32_t tick;
};

// Spins until the tick moves on from `from` and reads the counter right at the change.
TickPoint WaitForTickChange(const platform::ClockSources& sources, uint32_t from) {
    for (;;) {
        const uint32_t tick = sources.getTickCount();
        int64_t counter = 0;
        sources.queryPerformanceCounter(&counter);
        if (tick != from) return {counter, tick};
    }
}

}  // namespace

bool CalibrateCounter(const platform::ClockSources& sources) {
    int64_t frequency = 0;
    if (!sources.queryPerformanceFrequency(&frequency) || frequency <= 0) return false;

    TickPoint reference = WaitForTickChange(sources, sources.getTickCount());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TickPoint next = WaitForTickChange(sources, reference.tick);
        const double counterSeconds =
            static_cast<double>(next.counter - reference.counter) / static_cast<double>(frequency);
        const double tickSeconds = static_cast<double>(next.tick - reference.tick) / 1000.0;
        if (counterSeconds > 0 && std::fabs(counterSeconds - tickSeconds) / counterSeconds < 0.1)
            return true;
        reference = next;
    }
    return false;
}

ClockState CreateClockState(const platform::ClockSources& sources, uint32_t majorVersion,
                            uint32_t minorVersion) {
    ClockState state{};
    bool usable = false;
    if (majorVersion >= 6)
        usable = true;
    else if (majorVersion == 5 && minorVersion != 0)
        usable = CalibrateCounter(sources);

    int64_t frequency = 0;
    int64_t counter = 0;
    // A frequency of 0 would turn every reading into infinity.
    if (usable && sources.queryPerformanceFrequency(&frequency) && frequency > 0 &&
        sources.queryPerformanceCounter(&counter)) {
        state.counterUsable = true;
        state.frequency = frequency;
        state.baseCounter = counter;
        state.baseTime = FileTimeToNanoseconds(sources.getSystemTimeAsFileTime());
        const double f = static_cast<double>(frequency);
        state.nsPerTick = 1e9 / f;
        state.usPerTick = 1e6 / f;
        state.msPerTick = 1000.0 / f;
        state.sPerTick = 1.0 / f;
    }
    return state;
}

namespace {

// Static storage, so that creating the state cannot fail for want of memory.
ClockState g_state{};
System::OnceFlag g_once;

void CreateProcessState(void*) {
    // The Windows version decides how far the counter is trusted.
    const platform::process::OsVersion version =
        platform::process::CurrentProcessSystem().WindowsVersion();
    g_state = CreateClockState(platform::CurrentClockSources(), version.major, version.minor);
}

}  // namespace

const ClockState& GetClockState() {
    System::CallOnce(&g_once, &CreateProcessState, nullptr);
    return g_state;
}

// Runs at exit, when no reader is left. The caller count goes first: a flag that is not done
// but has callers would make the next reader wait for ever.
void Shutdown() {
    g_once.callers.store(0);
    g_once.done.store(0);
}

}  // namespace Zelvarn::Time
