/*
 * Turns two kinds of agent reply into changes on the games and then into events. A list reply
 * points each named game at the path its record is read from. A record reply is parsed into a
 * scratch GameData, compared with the game's own and merged through the resource. What changed is
 * gathered as bits in changes_; they choose between reporting and being done, and OnResult raises
 * an event for each bit.
 */
#include "agent/games/game_messages.h"

#include "agent/games/game_replies.h"
#include "agent/games/game_resource.h"
#include "agent/records/server_data.h"

namespace Agent {

void GameListMessage::OnResponse(int32_t, const ParsedData& reply) {
    uids_.clear();
    for (const auto& [uid, link] : ReadGamesList(reply.document)) {
        // The uid is reported even when GetGame gives no game for it.
        uids_.push_back(uid);
        Scoped<GameResource> game = games_.GetGame(uid);
        if (game && game->Path() != link) game->SetPath(link);
    }
    state_ = kMessageReport;
}

GameMessage::GameMessage(Scoped<GameResource> resource) : resource_(std::move(resource)) {}

std::string GameMessage::Path() {
    return resource_->Path();
}

void GameMessage::Start() {
    changes_ = 0;
    state_ = kMessageSend;
}

void GameMessage::OnResponse(int32_t, const ParsedData& reply) {
    changes_ = 0;
    Scoped<GameData> game = resource_->Data();
    // Parsing into a scratch record leaves the game's own untouched, so old and new can still be
    // compared.
    GameData temporary("_TEMPORARY_");
    temporary.serverData->known = true;
    GameData::ParseGameRecord(*temporary.serverData, reply.document);
    AgentOperationList operations;
    ReadGameOperations(reply.document, "operations", operations);

    resource_->SetKnownToAgent(true);
    Scoped<ServerData> current = game->serverData;
    bool knownChanged = false;
    if (!current->known) {
        current->known = true;
        knownChanged = true;
    }
    // The record is changed in place here, so the comparison below no longer sees it.
    bool playableChanged = false;
    // The flag is compared only with a record marked applied. OnNotFound marks its blank record
    // so, which lets an install that follows a 404 raise the playable event.
    if (current->applied && temporary.serverData->playable != current->playable) {
        current->playable = temporary.serverData->playable;
        playableChanged = true;
        if (current->playable) changes_ |= kGameBecamePlayable;
    }
    bool adopted = resource_->AdoptAgentOperations(operations, temporary);
    if (adopted || knownChanged || playableChanged) {
        changes_ |= kGameDataChanged;
        if (knownChanged && game->serverData->updateMethod != kUpdateNone)
            resource_->StartOperation(kOpVersion, true)->TriggerPolicy();
    }
    if (resource_->firstReportPending) {
        changes_ |= kGameFirstReport;
        resource_->firstReportPending = false;
    }
    resource_->CountRecordReply();
    state_ = changes_ ? kMessageReport : kMessageDone;
}

void GameMessage::OnNotFound() {
    changes_ = 0;
    Scoped<GameData> game = resource_->Data();
    // Must be read before the record is replaced below, or a game that just vanished could not be
    // told from one never known.
    bool wasKnown = game->serverData && game->serverData->known;
    Scoped<ServerData> record(new ServerData);
    record->applied = true;
    game->serverData = record;
    resource_->SetKnownToAgent(false);
    if (resource_->firstReportPending) {
        changes_ |= kGameFirstReport;
        resource_->firstReportPending = false;
    }
    if (wasKnown) changes_ |= kGameNotInstalled;
    resource_->CountRecordReply();
    state_ = changes_ ? kMessageReport : kMessageDone;
}

bool GameMessage::ShouldRetry() {
    return ++tries_ < 2;
}

void GameMessage::OnResult(AgentEvents& events) {
    // One reply can raise several events, the data before the playable event. A first reply of 404
    // for a game never known leaves only 0x10, so just RaiseUidReported is called.
    const std::string uid = resource_->Uid();
    if (changes_ & kGameDataChanged) events.RaiseGameData(uid, resource_->Data());
    if (changes_ & kGameBecamePlayable) events.RaiseGamePlayable(uid);
    if (changes_ & kGameNotInstalled) events.RaiseGameNotInstalled(uid);
    if (changes_ & kGameFirstReport) events.RaiseUidReported(uid);
}

}  // namespace Agent
