/*
 * Measures download speed from a ring of samples, each holding the running byte total and its
 * time. ResetDownloadRate starts a measurement, AddDownloadedBytes feeds it, and GetDownloadRate
 * divides the growth between two samples by their distance, all under one lock. The present time
 * plays no part, so the rate stands still when downloads stall.
 */
#include "storage/download_rate.h"

#include <mutex>

#include "core/time/time.h"

namespace Zelvarn::Streaming {

namespace {

constexpr int kSamples = 51;
constexpr int64_t kSampleSpacingMs = 100;

struct Sample {
    uint64_t bytes;
    int64_t tick;
};

struct Meter {
    std::mutex lock;
    uint64_t bytes = 0;
    Sample samples[kSamples] = {};
    int newest = -1;
    int stored = 0;
    int64_t startTick = 0;
};

Meter& TheMeter() {
    static Meter meter;
    return meter;
}

}  // namespace

void ResetDownloadRate() {
    Meter& meter = TheMeter();
    std::lock_guard<std::mutex> hold(meter.lock);
    meter.bytes = 0;
    meter.newest = -1;
    meter.stored = 0;
    meter.startTick = Time::TickMilliseconds();
}

void AddDownloadedBytes(uint64_t count) {
    Meter& meter = TheMeter();
    std::lock_guard<std::mutex> hold(meter.lock);
    meter.bytes += count;
    const int64_t now = Time::TickMilliseconds();
    // The bytes are in the total already, so the next stored sample includes them.
    if (meter.newest >= 0 && now - meter.samples[meter.newest].tick <= kSampleSpacingMs) return;
    meter.newest = (meter.newest + 1) % kSamples;
    meter.samples[meter.newest] = {meter.bytes, now};
    if (meter.stored < kSamples) ++meter.stored;
}

uint64_t GetDownloadRate() {
    Meter& meter = TheMeter();
    std::lock_guard<std::mutex> hold(meter.lock);
    if (meter.stored == 0) return 0;
    const Sample& newest = meter.samples[meter.newest];
    Sample oldest{0, meter.startTick};
    if (meter.stored > 1)
        oldest = meter.samples[(meter.newest + kSamples - meter.stored + 1) % kSamples];
    const int64_t ms = newest.tick - oldest.tick;
    if (ms <= 0) return 0;
    return (newest.bytes - oldest.bytes) * 1000 / static_cast<uint64_t>(ms);
}

}  // namespace Zelvarn::Streaming
