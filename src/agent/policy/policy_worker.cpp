/*
 * Runs queued commands and then due policies on one thread, which sleeps on the handler's event
 * between cycles. Post and Stop signal that event, so new work or a stop ends the sleep early. The
 * stop flag is tested before each command and policy and around the sleep, so the loop ends after
 * the item in hand.
 */
#include "agent/policy/policy_worker.h"

#include <pthread.h>

#include <exception>
#include <utility>
#include <vector>

#include "agent/messages/run_message.h"

namespace Agent {
namespace {

// Identifies the calling thread for OnWorker.
const void* ThisThreadId() {
    // Each live thread has its own copy, so the address identifies the thread; the value is not
    // used.
    static thread_local char marker;
    return &marker;
}

}  // namespace

PolicyWorker::PolicyWorker(Scoped<PolicyHandler> policies, MessageHost& host)
    : policies_(std::move(policies)), host_(host) {}

PolicyWorker::~PolicyWorker() {
    Stop();
}

bool PolicyWorker::Start() {
    if (thread_) return true;
    stopping_ = false;
    return Zelvarn::Thread::Create(&thread_, &PolicyWorker::ThreadMain, this,
                                   "Policy Handler Thread", 0);
}

void PolicyWorker::Stop() {
    // The flag is set before the signal, so the woken loop finds it and ends.
    stopping_ = true;
    host_.RequestStop();
    policies_->Signal();
    if (!thread_) return;
    // The thread works on this object until the join returns, so the record is released and
    // cleared only afterwards.
    Zelvarn::Thread::Join(thread_);
    Zelvarn::Thread::Release(thread_);
    thread_ = nullptr;
}

void PolicyWorker::Post(Command command) {
    if (OnWorker()) {
        if (command) command();
        return;
    }
    commands_.Push(std::move(command));
    policies_->Signal();
}

bool PolicyWorker::OnWorker() const {
    return workerId_.load() == ThisThreadId();
}

bool PolicyWorker::CpuClock(clockid_t& out) const {
    if (!hasCpuClock_) return false;
    out = cpuClock_;
    return true;
}

void* PolicyWorker::ThreadMain(void* self) {
    static_cast<PolicyWorker*>(self)->Loop();
    return nullptr;
}

void PolicyWorker::Loop() {
    // Set before the first cycle, so a command that calls Post from this thread runs its command
    // directly and does not queue it.
    workerId_ = ThisThreadId();
    // The clock is written before the atomic flag, so CpuClock does not read it half set.
    if (pthread_getcpuclockid(pthread_self(), &cpuClock_) == 0) hasCpuClock_ = true;
    while (!stopping_) {
        RunCycle();
        if (stopping_) break;
        policies_->Wait(policies_->NextWait());
    }
}

void PolicyWorker::RunCycle() {
    // Commands queued while these run wait for the next cycle.
    commands_.Swap(batch_);
    for (Command& command : batch_) {
        if (stopping_) break;
        if (!command) continue;
        try {
            command();
        } catch (const std::exception&) {
            // A command that fails leaves the worker running.
        }
    }
    batch_.clear();

    std::vector<Scoped<Policy>> due;
    policies_->CollectDuePolicies(due);
    SortByDueTime(due);
    for (Scoped<Policy>& policy : due) {
        if (stopping_) break;
        if (policy->message) RunMessage(host_, *policy->message);
        // This is needed even for a null message; otherwise the policy would stay marked as
        // running and not be collected again.
        policies_->FinishRun(*policy);
        if (policy->message) policy->message->Reset();
    }
}

}  // namespace Agent
