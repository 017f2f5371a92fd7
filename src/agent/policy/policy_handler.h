#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "agent/policy/policy.h"
#include "agent/records/game_key.h"
#include "core/sync/event.h"
#include "core/util/ref_counted.h"
#include "core/util/scoped.h"

namespace Agent {

// The timed jobs of one agent client, by key, and the event its worker sleeps on.
class PolicyHandler : public Zelvarn::Lock::RefCounted {
  public:
    // Microseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    static constexpr uint32_t kNoTimeout = 0xFFFFFFFF;

    // The tick clock unless another is given.
    explicit PolicyHandler(Clock clock = nullptr);

    int64_t Now() const { return clock_(); }

    // Stores the policy, replacing an earlier one of the key, and wakes the worker.
    void AddPolicy(const GameKey& key, Scoped<Policy> policy);
    // Null for a key never added.
    Scoped<Policy> FindPolicy(const GameKey& key);
    // A shorter period makes a policy that has not run within it due at once; -1 (or any
    // negative) means only when triggered, as at construction.
    void SetPeriod(const GameKey& key, int64_t ms);
    // Runs the policy at the next opportunity.
    void Trigger(const GameKey& key);
    // The due policies in key order, each marked running; sets the next wait.
    void CollectDuePolicies(std::vector<Scoped<Policy>>& out);
    // After the policy's message ran: stamped with now, running and triggered cleared; a
    // Trigger that came during the run keeps it due.
    void FinishRun(Policy& policy);
    // Milliseconds the worker sleeps after this cycle; kNoTimeout for no limit.
    uint32_t NextWait();

    // Any thread.
    void Signal() { wakeEvent_.Signal(); }
    // Until signalled or ms passed; true when signalled.
    bool Wait(uint32_t ms) { return wakeEvent_.Wait(ms); }

  private:
    Clock clock_;
    std::mutex lock_;
    uint32_t nextWait_ = 100;
    std::map<GameKey, Scoped<Policy>> policies_;
    Zelvarn::System::AutoResetEvent wakeEvent_;
};

// The due policies in the order they run: ascending due time, ties in key order.
void SortByDueTime(std::vector<Scoped<Policy>>& policies);

}  // namespace Agent
