/*
 * Keeps the jobs by key under one mutex and works out which are due and how long the worker may
 * sleep. CollectDuePolicies marks a job as running, and FinishRun must hand it back before it can
 * be collected again. Adding or triggering a job, or giving it a period below the current wait,
 * signals the event so that the worker computes its wait anew.
 */
#include "agent/policy/policy_handler.h"

#include <algorithm>
#include <utility>

#include "core/time/time.h"

namespace Agent {

PolicyHandler::PolicyHandler(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&Zelvarn::Time::TickMicroseconds)) {}

void PolicyHandler::AddPolicy(const GameKey& key, Scoped<Policy> policy) {
    // Declared outside the locked block, so a policy that loses its last reference here is
    // destroyed after the mutex is released.
    Scoped<Policy> old;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Scoped<Policy>& slot = policies_[key];
        old = std::move(slot);
        slot = std::move(policy);
    }
    wakeEvent_.Signal();
}

Scoped<Policy> PolicyHandler::FindPolicy(const GameKey& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = policies_.find(key);
    return it == policies_.end() ? Scoped<Policy>() : it->second;
}

void PolicyHandler::SetPeriod(const GameKey& key, int64_t ms) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = policies_.find(key);
        if (it == policies_.end() || !it->second) return;
        Policy& policy = *it->second;
        uint64_t period = PolicyPeriodMicroseconds(ms);
        // This runs before the new period is stored, so MarkDue moves lastRun back by the old,
        // longer one. Going from 60000 to 500 ms marks a policy due if it ran 10 s ago, but not if
        // it ran 200 ms ago.
        if (period < policy.period) policy.CheckDue(static_cast<int64_t>(period / 1000), Now());
        policy.period = period;
        wake = period < static_cast<uint64_t>(nextWait_) * 1000;
    }
    if (wake) wakeEvent_.Signal();
}

void PolicyHandler::Trigger(const GameKey& key) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = policies_.find(key);
        if (it == policies_.end() || !it->second) return;
        it->second->MarkDue(Now());
        // FinishRun clears the ordinary trigger, so one that arrives during the run needs its own
        // flag.
        if (it->second->running) it->second->triggeredWhileRunning = true;
    }
    wakeEvent_.Signal();
}

void PolicyHandler::CollectDuePolicies(std::vector<Scoped<Policy>>& out) {
    std::lock_guard<std::mutex> hold(lock_);
    uint64_t wait = kNoTimeout;
    int64_t now = Now();
    for (auto& [key, policy] : policies_) {
        if (!policy) continue;
        // Policies that are running or collected now count with their full period, as FinishRun
        // has yet to stamp them.
        uint64_t candidate = policy->period / 1000;
        if (!policy->running) {
            int64_t since = now - policy->lastRun;
            // The sign is tested before the cast, since a negative difference would become a huge
            // unsigned number.
            bool due = policy->triggered ||
                       (since > 0 && static_cast<uint64_t>(since) > policy->period);
            if (due) {
                policy->running = true;
                out.push_back(policy);
            } else {
                candidate = since <= 0 ? policy->period / 1000
                                       : (policy->period - static_cast<uint64_t>(since)) / 1000;
            }
        }
        wait = std::min(wait, candidate);
    }
    nextWait_ = static_cast<uint32_t>(wait);
}

void PolicyHandler::FinishRun(Policy& policy) {
    std::lock_guard<std::mutex> hold(lock_);
    // The next period counts from the end of the run, not from its start.
    policy.lastRun = Now();
    policy.running = false;
    policy.triggered = policy.triggeredWhileRunning;
    policy.triggeredWhileRunning = false;
}

uint32_t PolicyHandler::NextWait() {
    std::lock_guard<std::mutex> hold(lock_);
    return nextWait_;
}

void SortByDueTime(std::vector<Scoped<Policy>>& policies) {
    std::stable_sort(policies.begin(), policies.end(),
                     [](const Scoped<Policy>& a, const Scoped<Policy>& b) {
                         return a->DueTime() < b->DueTime();
                     });
}

}  // namespace Agent
