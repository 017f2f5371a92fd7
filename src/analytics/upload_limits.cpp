/*
 * Turns the drain budget into one absolute steady-clock tick in an atomic, so threads can cap
 * their waits by it without a lock; until Start stores it, limits pass through unchanged.
 */
#include "analytics/upload_limits.h"

#include <algorithm>

namespace hlv::analytics {

void DrainDeadline::Start(std::chrono::milliseconds budget) {
    deadline_.store((Clock::now() + budget).time_since_epoch().count(), std::memory_order_release);
}

bool DrainDeadline::Started() const {
    return deadline_.load(std::memory_order_acquire) != kNotStarted;
}

bool DrainDeadline::Expired() const {
    // Asking for 1 ms gives zero exactly when less than a whole millisecond is left.
    return Allow(std::chrono::milliseconds(1)).count() == 0;
}

std::chrono::milliseconds DrainDeadline::Allow(std::chrono::milliseconds limit) const {
    int64_t deadline = deadline_.load(std::memory_order_acquire);
    if (deadline == kNotStarted) return limit;
    auto left = Clock::time_point(Clock::duration(deadline)) - Clock::now();
    // The cast truncates: 0.9 ms left becomes 0 and counts as spent.
    auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    if (leftMs.count() <= 0) return std::chrono::milliseconds(0);
    return std::min(limit, leftMs);
}

}  // namespace hlv::analytics
