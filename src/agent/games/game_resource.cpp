/*
 * Keeps one game's operations and record in step with the agent. Each operation is created once
 * per type and given a policy that sends its message; the constructor also sets up the periodic
 * version check and record request. Record replies come in through AdoptAgentOperations and the
 * application's answers through ApplyParsedData, and both may start operations. lock_ covers only
 * the operation list and the path.
 */
#include "agent/games/game_resource.h"

#include "agent/games/game_messages.h"
#include "agent/operations/create_operation.h"
#include "agent/operations/operation_message.h"
#include "agent/operations/operation_types.h"
#include "agent/policy/policy.h"

namespace Agent {

GameResource::GameResource(std::string uid, PolicyHandler* policies, bool noPolicies)
    : uid_(std::move(uid)),
      path_("/game/" + uid_),
      policies_(policies),
      gameData_(new GameData(uid_)),
      noPolicies_(noPolicies) {
    if (noPolicies_ || !policies_) return;
    Scoped<Operation> version = StartOperation(kOpVersion, true);
    // StartOperation schedules with -1, which runs only when triggered, so the version check gets
    // its period here and a first trigger.
    version->SetPeriod(version->PolicyPeriod());
    version->TriggerPolicy();
    policies_->AddPolicy(gameData_->policyKey,
                         new Policy(kRecordPeriodMs, new GameMessage(this), policies_->Now()));
}

Scoped<Operation> GameResource::FindOperation(AgentOpType type) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Scoped<Operation>& operation : operations_)
        if (operation->Type() == type) return operation;
    return {};
}

Scoped<Operation> GameResource::StartOperation(AgentOpType type, bool isNew) {
    // Search and insert share one lock, so two threads cannot both create the type. FindOperation
    // is not used for the search because lock_ is not recursive and would deadlock. An operation
    // already there is returned as it is, whatever isNew says.
    std::lock_guard<std::mutex> guard(lock_);
    for (const Scoped<Operation>& operation : operations_)
        if (operation->Type() == type) return operation;
    // Runs with lock_ held, so it must not call back into Path, FindOperation or StartOperation.
    Scoped<Operation> operation = CreateOperation(*this, type, isNew);
    operations_.push_back(operation);
    if (policies_)
        policies_->AddPolicy(operation->GetPolicyKey(),
                             new Policy(-1, new OperationMessage(operation), policies_->Now()));
    return operation;
}

void GameResource::CancelAllOperations() {
    // Cancelled from a copy with the lock released, so a Cancel that comes back to this game
    // cannot deadlock. Operations started after the copy are not cancelled.
    std::vector<Scoped<Operation>> operations;
    {
        std::lock_guard<std::mutex> guard(lock_);
        operations = operations_;
    }
    for (const Scoped<Operation>& operation : operations)
        if (!operation->cancelExempt) operation->Cancel();
}

void GameResource::CancelConflictingOperations(AgentOpType type) {
    // Only an install or a launch stops a backfill; other types leave it running.
    if (type != kOpInstall && type != kOpLaunch) return;
    if (Scoped<Operation> backfill = FindOperation(kOpBackfill)) backfill->Cancel();
}

bool GameResource::AdoptAgentOperations(const AgentOperationList& operations, GameData& temporary) {
    if (noPolicies_) return false;
    bool changed = GameData::ApplyServerData(temporary.serverData.get(), *gameData_);
    for (const auto& [typeText, uri] : operations) {
        Scoped<Operation> operation = StartOperation(ParseOperationType(typeText), false);
        // A uri seen before is no change, so the same list sent again adds nothing to the result.
        if (operation->statusPath != uri) {
            operation->statusPath = uri;
            changed = true;
        }
    }
    return changed;
}

void GameResource::ApplyParsedData(const json::Object& document) {
    Scoped<LocalRequestInfo> answers = gameData_->requestInfo;
    if (!answers) return;
    // A new expansionLevel alone gives 2, and 2 & 1 is 0, so no install is started.
    if (ApplyAnswerDocument(document, *answers) & kAnswersResend)
        StartOperation(kOpInstall, true)->TriggerPolicy();
}

std::string GameResource::Path() {
    std::lock_guard<std::mutex> guard(lock_);
    return path_;
}

void GameResource::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    path_ = path;
}

}  // namespace Agent
