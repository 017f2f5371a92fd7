/*
 * Queues commands from the calling threads and replays them one at a time on a worker thread that
 * runs the test's reaction. Record puts each command both in a lasting history and in a queue that
 * Run empties, so Calls and WaitForCalls look at what was asked, while Drain looks at what has
 * been handled. One mutex guards the history, the queue and the kept install context, and one
 * condition variable serves the worker and both kinds of waiting test code.
 */
#include "agent_bridge/agent_client_fake.h"

#include <chrono>

namespace zvtest {

FakeAgentClient::FakeAgentClient() : worker_([this] { Run(); }) {}

// Commands still queued are handled before the worker ends, because Run returns only once the
// queue is empty; whatever the reaction uses must therefore outlive this object.
FakeAgentClient::~FakeAgentClient() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void FakeAgentClient::Record(Call call) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(call);
        // Both lists change under one lock, so history and queue keep the same order. The history
        // takes a copy first, since the queue's entry is moved from.
        pending_.push_back(std::move(call));
    }
    // Worker, Drain and WaitForCalls sleep on the same condition variable; waking just one could
    // pick a waiter this change does not concern.
    changed_.notify_all();
}

void FakeAgentClient::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        Call call = std::move(pending_.front());
        pending_.pop_front();
        // Set before the lock is released: the queue may already be empty while the reaction still
        // runs, and Drain must not take that for finished.
        busy_ = true;
        guard.unlock();
        // Runs without the lock, so the reaction can issue further commands or read Calls. It must
        // not call Drain, which would wait for this very call to end.
        if (reaction) reaction(*this, call);
        guard.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void FakeAgentClient::Drain() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return pending_.empty() && !busy_; });
}

void FakeAgentClient::LaunchWithArguments(const std::string& uid,
                                          const std::vector<std::string>& arguments) {
    Call call{"LaunchWithArguments", {uid}};
    call.args.insert(call.args.end(), arguments.begin(), arguments.end());
    Record(std::move(call));
}

void FakeAgentClient::SetLocalRequestInfo(const std::string& uid,
                                          Agent::Scoped<Agent::LocalRequestInfo> info) {
    Call call{"SetLocalRequestInfo", {uid}};
    call.request = std::move(info);
    Record(std::move(call));
}

bool FakeAgentClient::AddInstallContext(Agent::InstallContext* context) {
    Call call{"AddInstallContext", {context->Uid()}};
    call.context = context;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Kept before the command is recorded, so a reaction to AddInstallContext already finds it
        // through Context. A refused context is still recorded.
        if (acceptInstallContext) context_ = context;
    }
    Record(std::move(call));
    return acceptInstallContext;
}

void FakeAgentClient::RemoveInstallContext(Agent::InstallContext* context) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Removing a context other than the kept one leaves the kept one in place.
        if (context_ == context) context_ = nullptr;
    }
    Record({"RemoveInstallContext", {}});
}

Agent::InstallContext* FakeAgentClient::Context() {
    std::lock_guard<std::mutex> guard(lock_);
    return context_;
}

std::vector<FakeAgentClient::Call> FakeAgentClient::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<FakeAgentClient::Call> FakeAgentClient::Calls(const std::string& op) const {
    std::vector<Call> out;
    // Calls() returns a copy, so moving entries out of it leaves the history whole.
    for (Call& call : Calls())
        if (call.op == op) out.push_back(std::move(call));
    return out;
}

bool FakeAgentClient::WaitForCalls(const std::string& op, size_t count) const {
    std::unique_lock<std::mutex> guard(lock_);
    // Counts recorded commands, whether or not the worker has handled them yet; a count of 0 is
    // met at once.
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] {
        size_t n = 0;
        for (const Call& call : calls_) n += call.op == op;
        return n >= count;
    });
}

}  // namespace zvtest
