#pragma once

#include <string>

#include "agent/operations/operation.h"
#include "agent/records/game_data.h"

namespace Agent {

// Asks the agent whether the game's installed version is current: a POST, then polls every
// 200 ms until the answer (state 1004); hourly while idle.
class VersionOperation : public Operation {
  public:
    VersionOperation(std::string uid, Scoped<GameData> game, int32_t phase);

    AgentOpType Type() override { return kOpVersion; }
    std::string Name() override { return "Version"; }
    std::string Path() override { return "/version"; }
    bool OnError(AgentEvents& events, const ParsedData& reply, int32_t error) override;
    void OnStartResponse(int32_t status, const ParsedData& reply) override;
    void OnStatusResponse(int32_t status, const ParsedData& reply) override;
    int32_t NextMessageState() override;
    void Report(AgentEvents& events) override;
    int32_t PolicyPeriod() override { return 3600000; }

    Scoped<GameData> gameData;
};

}  // namespace Agent
