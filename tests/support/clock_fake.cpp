/*
 * Supplies a table of clock functions that answer from whichever FakeClock g_clock points to,
 * counting reads as they go. Clock() needs a non-null pointer, so Install must run before the
 * table is given to the platform and be undone only after the table is withdrawn.
 */
#include "support/clock_fake.h"

#include <chrono>
#include <thread>

namespace zvtest {
namespace {

std::atomic<FakeClock*> g_clock{nullptr};

FakeClock& Clock() {
    return *g_clock.load();
}

bool Frequency(int64_t* frequency) {
    FakeClock& clock = Clock();
    // Counted before the sleep, so a test can see that a query is in progress.
    ++clock.frequencyReads;
    if (int delay = clock.frequencyDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (!clock.counterAvailable) return false;
    *frequency = clock.frequency;
    return true;
}

bool Counter(int64_t* counter) {
    FakeClock& clock = Clock();
    ++clock.counterReads;
    if (!clock.counterAvailable) return false;
    *counter = clock.counter.fetch_add(clock.counterStep);
    return true;
}

uint64_t SystemTime() {
    FakeClock& clock = Clock();
    ++clock.systemTimeReads;
    return clock.systemTime;
}

uint32_t Tick() {
    FakeClock& clock = Clock();
    ++clock.tickReads;
    // fetch_add returns the old value: at 0xFFFFFFFF with step 1, this read gives 0xFFFFFFFF and
    // the next 0.
    return clock.tick.fetch_add(clock.tickStep);
}

constexpr platform::ClockSources kFake{Frequency, Counter, SystemTime, Tick};

}  // namespace

void FakeClock::Install(FakeClock* clock) {
    g_clock.store(clock);
}

const platform::ClockSources& FakeClock::Sources() {
    return kFake;
}

}  // namespace zvtest
