#pragma once

#include <deque>
#include <string>
#include <vector>

#include "agent/operations/operation.h"
#include "agent/records/game_session.h"

namespace Agent {

// Launches of a game: the pending launches are sent one per cycle, oldest first, then the
// agent's sessions are polled every 5000 ms until none runs.
class ExecuteOperation : public Operation {
  public:
    ExecuteOperation(std::string uid, int32_t phase);

    AgentOpType Type() override { return kOpLaunch; }
    std::string Name() override { return "Execute"; }
    std::string Path() override { return "/gamesession"; }
    int32_t OnNotFound() override;
    void OnStartResponse(int32_t status, const ParsedData& reply) override;
    void OnAdoptedResponse(int32_t status, const ParsedData& reply) override;
    void OnStatusResponse(int32_t status, const ParsedData& reply) override;
    void BuildStartRequest(AgentRequest& request) override;
    int32_t NextMessageState() override;
    void Report(AgentEvents& events) override;

    // A launch to send with the next run.
    void AddPending(Scoped<GameSession> session) { pending.push_back(std::move(session)); }

    std::vector<Scoped<GameSession>> sessions;
    std::deque<Scoped<GameSession>> pending;

  private:
    void ReadSessions(const ParsedData& reply);
};

}  // namespace Agent
