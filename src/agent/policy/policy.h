#pragma once

#include <cstdint>

#include "agent/messages/base_message.h"
#include "core/util/ref_counted.h"
#include "core/util/scoped.h"

namespace Agent {

// Periods in milliseconds are unsigned 32-bit numbers, at least 100; -1 is 4294967295 ms,
// which in practice means only when triggered.
inline constexpr uint32_t kMinPolicyPeriodMs = 100;
uint64_t PolicyPeriodMicroseconds(int64_t periodMs);

// A timed job: a message run every period, or at once when triggered. Times are
// microseconds of the handler's clock.
class Policy : public Zelvarn::Lock::RefCounted {
  public:
    Policy(int64_t periodMs, Scoped<BaseMessage> message, int64_t now);

    // True when triggered or when it ran within the last ms; otherwise it is marked due and
    // the answer is false (the worker must be woken).
    bool CheckDue(int64_t ms, int64_t now);
    // Due now: lastRun moves back so that the period has passed, and triggered is set.
    void MarkDue(int64_t now);
    // When it falls due by time.
    int64_t DueTime() const { return lastRun + static_cast<int64_t>(period); }

    bool running = false;
    bool triggered = true;
    bool triggeredWhileRunning = false;  // a Trigger during the run; it outlives the stamp
    int64_t lastRun;
    uint64_t period;
    Scoped<BaseMessage> message;
};

}  // namespace Agent
