/*
 * Gives the polled backfill and the single shortcut request their own state on top of Operation. A
 * backfill works on two records, its progress and the game's data, which status replies fill and
 * Report hands to the events.
 */
#pragma once

#include <string>

#include "agent/operations/operation.h"
#include "agent/records/game_data.h"
#include "agent/records/install_progress_info.h"

namespace Agent {

// The background download of the rest of a playable game, polled every 500 ms.
class BackfillOperation : public Operation {
  public:
    BackfillOperation(std::string uid, Scoped<GameData> game, int32_t phase);

    AgentOpType Type() override { return kOpBackfill; }
    std::string Name() override { return "backfill"; }
    std::string Path() override { return "/backfill"; }
    bool OnError(AgentEvents& events, const ParsedData& reply, int32_t error) override;
    void OnStartResponse(int32_t status, const ParsedData& reply) override;
    void OnStatusResponse(int32_t status, const ParsedData& reply) override;
    void BuildStartRequest(AgentRequest& request) override;
    int32_t NextMessageState() override;
    void Report(AgentEvents& events) override;
    void SetIdle() override;

    // Used without a null check, as is its server record, so a backfill needs both.
    Scoped<GameData> gameData;
    Scoped<InstallProgressInfo> progress;
    // Sent in the start request only; a change made while polling waits for the next start.
    bool backgroundDownload = true;
    // The status last raised, compared by Report to skip repeats.
    int32_t lastStatus = kStatusFinished;
};

// Asks the agent for a desktop shortcut: one POST per trigger.
class CreateShortcutOperation : public Operation {
  public:
    CreateShortcutOperation(std::string uid, int32_t phase);

    AgentOpType Type() override { return kOpCreateShortcut; }
    std::string Name() override { return "CreateShortcut"; }
    std::string Path() override { return "/createshortcut"; }
    void BuildStartRequest(AgentRequest& request) override;
    int32_t NextMessageState() override;
    void Report(AgentEvents&) override {}

    // Set it before the start request is built, since it is sent as it stands.
    std::string title;
};

}  // namespace Agent
