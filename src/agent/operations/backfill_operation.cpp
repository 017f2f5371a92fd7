/*
 * Drives the backfill download and the shortcut request by filling in the steps of Operation. A
 * backfill starts with a POST, its replies are parsed into the progress and game records, and the
 * change bits set on the way tell Report which events to raise. The phase links these steps, and
 * NextMessageState turns an idle operation back into a new one when it is asked for a message
 * again.
 */
#include "agent/operations/backfill_operation.h"

#include <utility>

#include "agent/messages/base_message.h"
#include "json/getters.h"
#include "json/writer.h"

namespace Agent {
namespace {

constexpr uint32_t kBackfillComplete = 1200;
constexpr uint32_t kBackfillRecordChanged = 1009;
constexpr uint32_t kBackfillStopped = 1100;

}  // namespace

BackfillOperation::BackfillOperation(std::string uidText, Scoped<GameData> game,
                                     int32_t startPhase)
    : Operation(std::move(uidText), startPhase),
      gameData(std::move(game)),
      progress(new InstallProgressInfo) {
    cancelExempt = true;
}

bool BackfillOperation::OnError(AgentEvents& events, const ParsedData&, int32_t) {
    SetIdle();
    // Recording the status raised here keeps a later Report from raising the same finish again.
    lastStatus = kStatusFinished;
    events.RaiseOperationStatus(uid, kOpBackfill, kStatusFinished);
    events.RaiseInstallProgress(uid, progress, true);
    return false;
}

void BackfillOperation::OnStartResponse(int32_t status, const ParsedData& reply) {
    if (status == 200) {
        phase = kPhasePolling;
        SetPeriod(500);
    }
    std::string uri;
    // The resume request is sent to this path, so a reply that names an unacceptable one leaves
    // the former path in place.
    if (json::GetJsonString(reply.document, "response_uri", uri) && IsSafeAgentPath(uri))
        statusPath = uri;
    changes |= kChangeReport;
}

void BackfillOperation::OnStatusResponse(int32_t, const ParsedData& reply) {
    if (progress->state == kBackfillComplete) SetIdle();
    // The state before parsing is kept so that the branches below act only on the reply that
    // changes it: going to 1009 triggers the game data policy once, and further replies with 1009
    // do not.
    uint32_t before = progress->state;
    if (InstallProgressInfo::Parse(reply.document, *progress)) changes |= kChangeProgress;
    if (GameData::UpdateFromResponse(reply.document, *gameData->serverData))
        changes |= kChangeGameRecord;
    if (progress->state != before) {
        if (progress->state == kBackfillRecordChanged) {
            TriggerPolicy("game data " + uid);
            SetIdle();
        } else if (progress->state == kBackfillStopped) {
            phase = kPhaseIdle;
        }
    }
}

void BackfillOperation::BuildStartRequest(AgentRequest& request) {
    request.method = "POST";
    json::Object object;
    // A resume names no uid and only lifts the pause at the status path; with error 0 the full
    // start body goes to the start path.
    if (progress->error != 0) {
        // Resume after an error.
        request.path = statusPath;
        object["paused"] = json::Boolean(false);
    } else {
        request.path = RequestPath();
        object["uid"] = json::String(uid);
        object["background_download"] = json::Boolean(backgroundDownload);
    }
    body.clear();
    json::Writer(body).WriteObject(object);
    request.body = body;
}

int32_t BackfillOperation::NextMessageState() {
    // Without a known server record there is nothing to continue, so no request is sent and the
    // phase stays as it is.
    if (!gameData->serverData->known) return kMessageDone;
    if (phase == kPhaseIdle) phase = kPhaseNew;
    return kMessageSend;
}

void BackfillOperation::Report(AgentEvents& events) {
    bool idle = phase == kPhaseIdle || phase == kPhaseCancelling;
    int32_t status = idle ? (paused ? kStatusPaused : kStatusFinished) : kStatusInProgress;
    // Status events are raised on changes only. lastStatus begins as finished, so the first report
    // while polling raises in progress and started, and the next one raises neither.
    if (status != lastStatus) {
        lastStatus = status;
        events.RaiseOperationStatus(uid, kOpBackfill, static_cast<OperationStatus>(status));
        if (status == kStatusInProgress) events.RaiseBackfillStarted(uid);
        if (phase == kPhaseIdle) events.RaiseBackfillFinished(uid);
    }
    if (phase >= kPhasePolling) {
        if (changes & kChangeProgress) events.RaiseInstallProgress(uid, progress, true);
        if (changes & kChangeGameRecord) events.RaiseGameData(uid, gameData);
    }
    if (progress->error > 0 && progress->paused) {
        AgentErrorData error;
        error.target = uid;
        error.code = static_cast<int32_t>(progress->error);
        events.RaiseAgentError(error);
    } else if (progress->error == 0 && progress->previousError > 0) {
        events.RaiseCodeCleared(uid, static_cast<int32_t>(progress->previousError));
    }
}

void BackfillOperation::SetIdle() {
    // With previousError at 0, Report does not raise a cleared event for an error from before the
    // operation went idle.
    progress->previousError = 0;
    phase = kPhaseIdle;
    SetPeriod(PolicyPeriod());
}

CreateShortcutOperation::CreateShortcutOperation(std::string uidText, int32_t startPhase)
    : Operation(std::move(uidText), startPhase) {
    cancelExempt = true;
}

void CreateShortcutOperation::BuildStartRequest(AgentRequest& request) {
    request.method = "POST";
    request.path = RequestPath();
    json::Object object;
    object["uid"] = json::String(uid);
    object["title"] = json::String(title);
    body.clear();
    json::Writer(body).WriteObject(object);
    request.body = body;
}

int32_t CreateShortcutOperation::NextMessageState() {
    // A finished shortcut request becomes new again, so another trigger sends another POST.
    if (phase == kPhaseIdle) phase = kPhaseNew;
    return kMessageSend;
}

}  // namespace Agent
