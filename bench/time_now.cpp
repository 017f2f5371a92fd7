// Now and the tick readers against a bare clock_gettime, the floor any reader stands on.
#include <benchmark/benchmark.h>
#include <time.h>

#include "core/time/time.h"

namespace {

void BM_ClockGettimeRealtime(benchmark::State& state) {
    timespec ts{};
    for (auto _ : state) {
        // Fills the same ts on each pass, and the DoNotOptimize after it makes the compiler treat
        // the result as used.
        clock_gettime(CLOCK_REALTIME, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_ClockGettimeRealtime);

void BM_Now(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Zelvarn::Time::Now());
}
// Repeats the run with 1, 2, 4 and 8 threads calling at once, so a cost from state shared between
// callers shows up as a change in time per call.
BENCHMARK(BM_Now)->ThreadRange(1, 8);

void BM_TickMilliseconds(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Zelvarn::Time::TickMilliseconds());
}
BENCHMARK(BM_TickMilliseconds);

void BM_TickCount64(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Zelvarn::Time::TickCount64());
}
BENCHMARK(BM_TickCount64)->ThreadRange(1, 8);

void BM_ToCalendar(benchmark::State& state) {
    Zelvarn::Time::Calendar calendar{};
    int64_t t = 788918400000000000;
    for (auto _ : state) {
        // The argument moves on by 1,000,000,007 before each call, so a conversion can't be
        // answered from the result of the one before.
        Zelvarn::Time::ToCalendar(t += 1'000'000'007, calendar);
        benchmark::DoNotOptimize(calendar);
    }
}
BENCHMARK(BM_ToCalendar);

}  // namespace

BENCHMARK_MAIN();
