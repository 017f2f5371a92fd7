/*
 * Keeps the timing of a single job, with CheckDue falling back on MarkDue when the last run is too
 * old.
 */
#include "agent/policy/policy.h"

#include <algorithm>
#include <utility>

namespace Agent {

uint64_t PolicyPeriodMicroseconds(int64_t periodMs) {
    // The cast comes before the floor test, so -1 wraps to the largest value and is not raised to
    // 100.
    uint32_t ms = static_cast<uint32_t>(periodMs);
    if (ms < kMinPolicyPeriodMs) ms = kMinPolicyPeriodMs;
    return static_cast<uint64_t>(ms) * 1000;
}

Policy::Policy(int64_t periodMs, Scoped<BaseMessage> message, int64_t now)
    : lastRun(now), period(PolicyPeriodMicroseconds(periodMs)), message(std::move(message)) {}

bool Policy::CheckDue(int64_t ms, int64_t now) {
    if (triggered || now - lastRun <= ms * 1000) return true;
    MarkDue(now);
    return false;
}

void Policy::MarkDue(int64_t now) {
    int64_t span = static_cast<int64_t>(std::min<uint64_t>(period, INT64_MAX));
    // On a clock younger than the period the subtraction would go below zero.
    if (now >= span)
        lastRun = std::min(lastRun, now - span);
    else
        lastRun = 0;
    triggered = true;
}

}  // namespace Agent
