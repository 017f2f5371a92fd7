#pragma once

// Drives one operation through its policy as the worker does: one message run per call, on a
// scheduler with a clock the test moves and a scripted host. Header only.

#include <string>
#include <vector>

#include "agent/messages/run_message.h"
#include "agent/operations/game_view.h"
#include "agent/operations/operation.h"
#include "agent/operations/operation_message.h"
#include "support/agent_host_fake.h"

namespace Agent::Testing {

class FakeGame : public GameView {
  public:
    explicit FakeGame(std::string uid, int64_t* now)
        : uid_(std::move(uid)),
          data_(new GameData(uid_)),
          policies_(new PolicyHandler([now] { return *now; })) {}

    std::string Uid() override { return uid_; }
    Scoped<GameData> Data() override { return data_; }
    Scoped<PolicyHandler> Policies() override { return policies_; }

  private:
    std::string uid_;
    Scoped<GameData> data_;
    Scoped<PolicyHandler> policies_;
};

class OperationDriver {
  public:
    explicit OperationDriver(const std::string& uid) : game(uid, &now) {}

    // Registers the operation's policy with the given period, as the game resource does.
    void Adopt(Scoped<Operation> op, int64_t periodMs = -1) {
        operation = op;
        operation->policies = game.Policies().get();
        message = new OperationMessage(operation);
        game.Policies()->AddPolicy(operation->GetPolicyKey(),
                                   Scoped<Policy>(new Policy(periodMs, message, now)));
    }
    // One run of the policy; the lines the host saw from it on.
    void Run() {
        Scoped<Policy> policy = game.Policies()->FindPolicy(operation->GetPolicyKey());
        if (policy) policy->running = true;  // as the worker's collection marks it
        RunMessage(host, *message);
        if (policy) game.Policies()->FinishRun(*policy);
        message->Reset();
    }
    // The sends and events of the runs since the last call.
    std::vector<std::string> TakeCalls() { return Take(host.calls, callsSeen_); }
    std::vector<std::string> TakeEvents() { return Take(host.events.lines, eventsSeen_); }
    Scoped<Policy> policy() { return game.Policies()->FindPolicy(operation->GetPolicyKey()); }
    uint64_t PeriodMs() { return policy()->period / 1000; }

    int64_t now = 1'000'000'000;
    ScriptedHost host;
    FakeGame game;
    Scoped<Operation> operation;
    Scoped<OperationMessage> message;

  private:
    static std::vector<std::string> Take(const std::vector<std::string>& all, size_t& seen) {
        std::vector<std::string> out(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return out;
    }
    size_t callsSeen_ = 0;
    size_t eventsSeen_ = 0;
};

}  // namespace Agent::Testing
