/*
 * Asks for a game's version state, polls until the state is kInstallDone and merges the answer
 * into the server record. The final reply is compared with the record before the update, and the
 * differences become policy triggers and change flags. Report turns those flags into events.
 * NextMessageState makes an idle operation new again, so the question can be repeated.
 */
#include "agent/operations/version_operation.h"

#include <utility>

#include "agent/messages/base_message.h"
#include "agent/operations/install_operation.h"
#include "json/getters.h"

namespace Agent {

VersionOperation::VersionOperation(std::string uidText, Scoped<GameData> game, int32_t startPhase)
    : Operation(std::move(uidText), startPhase), gameData(std::move(game)) {
    cancelExempt = true;
}

bool VersionOperation::OnError(AgentEvents&, const ParsedData&, int32_t error) {
    SetIdle();
    // A kVersionSilent error returns before the period is set here; other errors go back to the
    // idle period and return false.
    if (error == AgentErrors::kVersionSilent) return true;
    SetPeriod(PolicyPeriod());
    return false;
}

void VersionOperation::OnStartResponse(int32_t status, const ParsedData& reply) {
    if (status != 200) return;
    phase = kPhasePolling;
    SetPeriod(200);
    std::string uri;
    if (json::GetJsonString(reply.document, "response_uri", uri) && IsSafeAgentPath(uri))
        statusPath = uri;
}

void VersionOperation::OnStatusResponse(int32_t, const ParsedData& reply) {
    uint32_t state = 0;
    // A reply without a state leaves 0, which is not the final 1004, so polling goes on.
    json::GetJsonUnsigned(reply.document, "state", state);
    if (state != kInstallDone) return;
    ServerData& record = *gameData->serverData;
    bool playable = false;
    bool hasPlayable = json::GetJsonBool(reply.document, "playable", playable);
    if (hasPlayable && !playable) changes |= kChangePlayable;
    bool needsRebase = false;
    json::GetJsonBool(reply.document, "needs_rebase", needsRebase);
    std::string localVersion;
    json::GetJsonString(reply.document, "local_version", localVersion);
    // This must come before UpdateFromResponse, which gets the same record to change. A missing
    // field counts as false or empty, so a stored version "1.2" and a reply without local_version
    // count as a difference.
    if (playable != record.playable || localVersion != record.localVersion ||
        needsRebase != record.needsRebase)
        TriggerPolicy("game data " + uid);
    if (GameData::UpdateFromResponse(reply.document, record)) changes |= kChangeGameRecord;
    SetIdle();
    SetPeriod(PolicyPeriod());
}

int32_t VersionOperation::NextMessageState() {
    const ServerData& record = *gameData->serverData;
    if (!record.known || record.updateMethod == kUpdateNone) return kMessageDone;
    if (phase == kPhaseIdle) phase = kPhaseNew;
    return kMessageSend;
}

void VersionOperation::Report(AgentEvents& events) {
    if (changes & kChangeGameRecord) events.RaiseGameData(uid, gameData);
    if (changes & kChangePlayable)
        events.RaisePlayableVersion(uid, gameData->serverData->currentVersion);
}

}  // namespace Agent
