#pragma once

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>

#include "agent/messages/message_host.h"
#include "agent/policy/policy_handler.h"
#include "core/queue/thread_safe_queue.h"
#include "core/thread/thread.h"
#include "core/util/scoped.h"

namespace Agent {

// The one thread that talks to the agent ("Policy Handler Thread"): each cycle it runs the
// queued commands, then the due policies, then sleeps until the next is due or it is woken.
class PolicyWorker {
  public:
    using Command = std::function<void()>;

    PolicyWorker(Scoped<PolicyHandler> policies, MessageHost& host);
    ~PolicyWorker();
    PolicyWorker(const PolicyWorker&) = delete;
    PolicyWorker& operator=(const PolicyWorker&) = delete;

    bool Start();
    // Ends the message in progress at its next step, wakes the thread and joins it.
    void Stop();

    // Runs the command at once on the worker; from another thread it is queued for the next
    // cycle and the worker woken.
    void Post(Command command);
    bool OnWorker() const;

    // One cycle without the sleep; the worker thread calls it, tests may instead.
    void RunCycle();

    // The worker thread's CPU-time clock, once it runs.
    bool CpuClock(clockid_t& out) const;

    PolicyHandler& policies() { return *policies_; }

  private:
    static void* ThreadMain(void* self);
    void Loop();

    Scoped<PolicyHandler> policies_;
    MessageHost& host_;
    Zelvarn::Util::ThreadSafeQueue<Command> commands_;
    std::deque<Command> batch_;
    std::atomic<bool> stopping_{false};
    Zelvarn::Thread::ThreadRecord* thread_ = nullptr;
    std::atomic<bool> hasCpuClock_{false};
    clockid_t cpuClock_{};
    std::atomic<const void*> workerId_{nullptr};
};

}  // namespace Agent
