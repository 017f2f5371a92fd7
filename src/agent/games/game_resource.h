#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "agent/games/game_replies.h"
#include "agent/operations/game_view.h"
#include "agent/operations/operation.h"
#include "agent/policy/policy_handler.h"
#include "agent/records/game_data.h"
#include "core/util/ref_counted.h"
#include "core/util/scoped.h"
#include "json/elements.h"

namespace Agent {

// One game the client follows: the agent's record and the application's answers, the game's
// operations (at most one per type) and its periodic version check and record refresh.
// Only the worker works on it; FindOperation and StartOperation may come from any thread.
class GameResource : public Zelvarn::Lock::RefCounted, public GameView {
  public:
    static constexpr int64_t kRecordPeriodMs = 60000;

    // The scheduler is not owned: it outlives the games of its client.
    GameResource(std::string uid, PolicyHandler* policies, bool noPolicies);

    std::string Uid() override { return uid_; }
    Scoped<GameData> Data() override { return gameData_; }
    Scoped<PolicyHandler> Policies() override { return policies_; }

    Scoped<Operation> FindOperation(AgentOpType type);
    // The game's operation of the type; a new one gets a policy that runs only when triggered.
    Scoped<Operation> StartOperation(AgentOpType type, bool isNew);
    void CancelAllOperations();
    void CancelConflictingOperations(AgentOpType type);
    // Takes the record and follows the agent's running operations; true when something changed.
    bool AdoptAgentOperations(const AgentOperationList& operations, GameData& temporary);
    // The application's answers; a change that must reach the agent triggers the install.
    void ApplyParsedData(const json::Object& document);

    std::string Path();
    void SetPath(const std::string& path);

    // The last record reply said the agent knows the game (any thread may ask).
    bool KnownToAgent() const { return knownToAgent_.load(); }
    void SetKnownToAgent(bool known) { knownToAgent_.store(known); }
    // Record replies (a record or a 404) so far, counted after each has been applied (any
    // thread may ask).
    uint32_t RecordReplies() const { return recordReplies_.load(); }
    void CountRecordReply() { recordReplies_.fetch_add(1); }

    // Worker only.
    bool firstReportPending = true;

  private:
    const std::string uid_;
    std::mutex lock_;  // guards operations_ and path_
    std::string path_;
    std::vector<Scoped<Operation>> operations_;
    PolicyHandler* policies_;
    Scoped<GameData> gameData_;
    const bool noPolicies_;
    std::atomic<bool> knownToAgent_{false};
    std::atomic<uint32_t> recordReplies_{0};
};

}  // namespace Agent
