#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/messages/base_message.h"
#include "core/util/scoped.h"

namespace Agent {

class GameResource;

// Where the games list finds or creates the games it names.
class GameDirectory {
  public:
    virtual ~GameDirectory() = default;
    virtual Scoped<GameResource> GetGame(const std::string& uid) = 0;
};

// GET "/game": the agent's games, every 300000 ms.
class GameListMessage : public BaseMessage {
  public:
    static constexpr const char* kPolicyName = "games list policy";
    static constexpr int64_t kPeriodMs = 300000;

    explicit GameListMessage(GameDirectory& games) : games_(games) {}

    std::string Path() override { return "/game"; }
    void OnResponse(int32_t status, const ParsedData& reply) override;
    int32_t ResultKind() override { return kResultGamesList; }
    void OnResult(AgentEvents&) override {}
    std::vector<std::string> ReportedUids() override { return uids_; }

  private:
    GameDirectory& games_;
    std::vector<std::string> uids_;
};

// What a game-record reply changed.
enum GameChange : uint32_t {
    kGameDataChanged = 0x1,
    kGameBecamePlayable = 0x2,
    kGameNotInstalled = 0x8,
    kGameFirstReport = 0x10,
};

// GET of the game's resource path: the agent's record of the game, every 60000 ms.
class GameMessage : public BaseMessage {
  public:
    explicit GameMessage(Scoped<GameResource> resource);

    std::string Path() override;
    void OnResponse(int32_t status, const ParsedData& reply) override;
    void OnNotFound() override;
    bool ShouldRetry() override;
    int32_t ResultKind() override { return kResultReport; }
    void OnResult(AgentEvents& events) override;
    void Start() override;

    uint32_t changes() const { return changes_; }

  private:
    Scoped<GameResource> resource_;
    int32_t tries_ = 0;
    uint32_t changes_ = 0;
};

}  // namespace Agent
