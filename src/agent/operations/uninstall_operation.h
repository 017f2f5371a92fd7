#pragma once

#include <string>

#include "agent/operations/operation.h"
#include "agent/records/game_data.h"

namespace Agent {

// Removes the game: DELETE /game/<uid>, polls every 1000 ms until the agent says it is
// complete, then forgets the game's record and answers.
class UninstallOperation : public Operation {
  public:
    UninstallOperation(std::string uid, Scoped<GameData> game, int32_t phase);

    AgentOpType Type() override { return kOpUninstall; }
    std::string Name() override { return "Uninstall"; }
    std::string Path() override { return "/game"; }
    int32_t OnNotFound() override;
    void OnStartResponse(int32_t status, const ParsedData& reply) override;
    void OnStatusResponse(int32_t status, const ParsedData& reply) override;
    void BuildStartRequest(AgentRequest& request) override;
    int32_t NextMessageState() override;
    void Report(AgentEvents& events) override;

    std::string path;
    Scoped<GameData> gameData;

  private:
    void Forget();
};

// Removes what the agent keeps of an install: one DELETE /install/<uid> per trigger.
class DeleteInstallResourceOperation : public Operation {
  public:
    DeleteInstallResourceOperation(std::string uid, int32_t phase);

    AgentOpType Type() override { return kOpDeleteInstallResource; }
    std::string Name() override { return "delinstallres"; }
    std::string Path() override { return "/install"; }
    int32_t OnNotFound() override;
    void BuildStartRequest(AgentRequest& request) override;
    void Report(AgentEvents&) override {}

    std::string path;
};

}  // namespace Agent
