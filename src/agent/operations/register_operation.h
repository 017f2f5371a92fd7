#pragma once

#include <string>

#include "agent/operations/operation.h"
#include "agent/records/game_data.h"

namespace Agent {

enum InstructionsDataType : int32_t {
    kInstructionsUrl = 0,
    kInstructionsJson = 1,
};

// Registers a game already on disk from install instructions; polls every 500 ms while the
// agent registers it.
class RegisterOperation : public Operation {
  public:
    static constexpr int32_t kPending = 1008;
    static constexpr int32_t kRegistered = 1009;

    RegisterOperation(std::string uid, Scoped<GameData> game);

    AgentOpType Type() override { return kOpRegister; }
    std::string Name() override { return "Register"; }
    std::string Path() override { return "/register"; }
    bool OnError(AgentEvents& events, const ParsedData& reply, int32_t error) override;
    void OnStartResponse(int32_t status, const ParsedData& reply) override;
    void OnStatusResponse(int32_t status, const ParsedData& reply) override;
    // Throws json::Exception for instructions data that is no JSON object.
    void BuildStartRequest(AgentRequest& request) override;
    void Report(AgentEvents& events) override;

    // Ignored while a registration is under way.
    void SetInstructions(InstructionsDataType kind, const std::string& data);

    std::string instructionsUrl;
    std::string instructionsJson;
    std::string resultUri;
    bool includeUid = false;
    Scoped<GameData> gameData;
    int32_t lastResult = 0;

  private:
    void Complete(const ParsedData& reply);
};

}  // namespace Agent
