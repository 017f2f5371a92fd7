/*
 * Takes a game's install or update from the start request, through a form if the agent asks for
 * one, to polling until the state shows the end. Reply handlers fill the progress and game records
 * and collect change bits, NextMessageState picks the next step, and Report turns phase and bits
 * into events. An accepted start or form is first noted in pendingPhase; the phase itself moves to
 * polling in the next NextMessageState.
 */
#include "agent/operations/install_operation.h"

#include <utility>

#include "agent/messages/base_message.h"
#include "agent/records/request_bodies.h"
#include "json/getters.h"
#include "json/writer.h"

namespace Agent {

// Known reads gameData, so that member has to be initialised before newInstall.
InstallOperation::InstallOperation(std::string uidText, Scoped<GameData> game, int32_t startPhase)
    : Operation(std::move(uidText), startPhase),
      gameData(std::move(game)),
      form(new InstallForm),
      progress(new InstallProgressInfo),
      newInstall(!Known()) {}

bool InstallOperation::Known() const {
    return gameData && gameData->serverData && gameData->serverData->known;
}

bool InstallOperation::Ended() const {
    return progress->state == kInstallDone || progress->state == kInstallComplete;
}

std::string InstallOperation::Path() {
    return Known() ? "/update" : "/install";
}

void InstallOperation::TakeStatusPath(const ParsedData& reply) {
    std::string uri;
    // Only a plain local path; anything else would move the next request elsewhere.
    if (json::GetJsonString(reply.document, "response_uri", uri) && IsSafeAgentPath(uri))
        statusPath = uri;
}

void InstallOperation::TriggerGameRecord() {
    TriggerPolicy("game data " + uid);
}

bool InstallOperation::OnError(AgentEvents& events, const ParsedData& reply, int32_t) {
    // A progress reply keeps its error in the record, so a later one without it clears it.
    if (phase == kPhasePolling || phase == kPhaseAdopted)
        InstallProgressInfo::Parse(reply.document, *progress);
    // Raised before SetIdle, which works newInstall out again and could turn it false if the game
    // became known during this run.
    events.RaiseInstallFailed(uid, newInstall);
    // SetIdle zeroes the percentages but leaves the error fields, so the progress raised below is
    // idle and still carries the error.
    SetIdle();
    lastStatus = kStatusFinished;
    events.RaiseOperationStatus(uid, kOpInstall, kStatusFinished);
    events.RaiseInstallProgress(uid, progress, false);
    return false;
}

void InstallOperation::OnStartResponse(int32_t status, const ParsedData& reply) {
    if (status == 200) {
        pendingPhase = kPhasePolling;
        SetPeriod(500);
    } else if (status == 201) {
        phase = kPhaseForm;
        ParseForm(reply);
    }
    TakeStatusPath(reply);
    changes |= kChangeReport;
}

void InstallOperation::OnAdoptedResponse(int32_t status, const ParsedData& reply) {
    if (status == 201) {
        phase = kPhaseForm;
        ParseForm(reply);
    } else if (status == 200) {
        // There is no start reply to wait for here, so polling begins at once and this same reply
        // is read as the first status.
        phase = kPhasePolling;
        SetPeriod(500);
        OnStatusResponse(status, reply);
    }
    changes |= kChangeReport;
}

void InstallOperation::OnFormResponse(int32_t status, const ParsedData& reply) {
    if (status == 200) {
        changes |= kChangeFormAccepted;
        pendingPhase = kPhasePolling;
        SetPeriod(500);
    } else {
        // A form that was not accepted comes back in the reply; it is parsed again and the phase
        // does not move.
        ParseForm(reply);
        SetPeriod(-1);
    }
    changes |= kChangeReport;
}

void InstallOperation::OnStatusResponse(int32_t, const ParsedData& reply) {
    if (InstallProgressInfo::Parse(reply.document, *progress)) changes |= kChangeProgress;
    ServerData& record = *gameData->serverData;
    bool playable = false;
    // Compared before UpdateFromResponse, which may overwrite the old value and hide the change.
    if (json::GetJsonBool(reply.document, "playable", playable) && playable != record.playable)
        changes |= kChangePlayable;
    if (GameData::UpdateFromResponse(reply.document, record)) changes |= kChangeGameRecord;
}

void InstallOperation::OnCancelResponse(int32_t, const ParsedData&) {
    // SetIdle zeroes both figures, so they are saved and put back: an install cancelled at 0.4
    // still shows 0.4.
    double done = progress->progress;
    double playable = progress->playableProgress;
    SetIdle();
    progress->progress = done;
    progress->playableProgress = playable;
    // Assigned rather than added, so bits collected before the cancel are dropped.
    changes = kChangeGameRecord;
}

void InstallOperation::BuildStartRequest(AgentRequest& request) {
    request.method = "POST";
    request.path = RequestPath();
    if (Known()) {
        body = WriteUidBody(uid);
    } else {
        json::Object object;
        object["uid"] = json::String(uid);
        object["instructions_patch_url"] = json::String(patchUrl);
        object["instructions_product"] = json::String(product);
        // The order of the entries matters, as they carry no keys: an encrypted disc install gives
        // disk, win, the uid, the tag and encrypted; otherwise the last entry is left out.
        json::Array dataset;
        dataset.PushBack(json::String(installType == kInstallDisc ? "disk" : "torrent"));
        dataset.PushBack(json::String("win"));
        dataset.PushBack(json::String(uid));
        dataset.PushBack(json::String(datasetTag));
        if (encrypted) dataset.PushBack(json::String("encrypted"));
        object["instructions_dataset"] = dataset;
        body.clear();
        json::Writer(body).WriteObject(object);
    }
    request.body = body;
}

void InstallOperation::BuildFormRequest(AgentRequest& request) {
    request.method = "POST";
    request.path = RequestPath();
    WriteInstallFormAnswers(body, *gameData->requestInfo);
    request.body = body;
}

int32_t InstallOperation::OnNotFound() {
    if (phase != kPhasePolling) return Operation::OnNotFound();
    // No events object is at hand here, so the loss is only noted and Report raises the error.
    lost = true;
    return kMessageReport;
}

int32_t InstallOperation::NextMessageState() {
    // Only an earlier phase is moved forward; a later one set in the meantime is kept.
    if (pendingPhase == kPhasePolling && phase < kPhasePolling) {
        pendingPhase = 0;
        phase = kPhasePolling;
    }
    switch (phase) {
        case kPhaseNew:
            // An unknown game needs a patch address to install from. Until one is set the
            // operation is only reported, which raises the pending event.
            return !Known() && patchUrl.empty() ? kMessageReport : kMessageSend;
        case kPhasePolling:
            if (Ended()) {
                phase = kPhaseIdle;
                TriggerGameRecord();
                return kMessageReport;
            }
            return kMessageSend;
        case kPhaseIdle:
            // Report skips the reset for an operation that is already idle, so it is done here.
            SetIdle();
            return kMessageDone;
        default:
            return kMessageSend;
    }
}

void InstallOperation::Report(AgentEvents& events) {
    if (lost) {
        lost = false;
        SetIdle();
        AgentErrorData error;
        error.target = uid;
        error.code = AgentErrors::kInstallLost;
        events.RaiseAgentError(error);
        events.RaiseOperationStatus(uid, kOpInstall, kStatusFinished);
        return;
    }
    // An operation already idle (after its cancel reply) keeps the last percentages.
    bool wasIdle = phase == kPhaseIdle;
    if (phase == kPhaseNew && patchUrl.empty()) events.RaiseInstallPending(uid);
    if (phase == kPhaseForm) events.RaiseInstallForm(uid, form);
    if (phase == kPhasePolling) {
        if (changes & kChangeProgress) events.RaiseInstallProgress(uid, progress, false);
        if (changes & kChangeGameRecord) events.RaiseGameData(uid, gameData);
        if (changes & kChangePlayable) events.RaiseGamePlayable(uid);
        // Only updates count as waiting. Comparing with waitingReported raises one event when the
        // wait begins and one when it ends, not one per poll.
        bool waiting = progress->state == kInstallWaiting && !newInstall;
        if (waiting != waitingReported) {
            waitingReported = waiting;
            if (waiting)
                events.RaiseInstallWaiting(uid);
            else
                events.RaiseInstallWaitingEnded(uid);
        }
        if (progress->state == kInstallKnown && !Known()) TriggerGameRecord();
        // The old error is cleared before the new one is raised: going from 5 to 7 clears 5 and
        // raises 7, going from 5 to 0 only clears, and equal values raise nothing.
        if (progress->error != progress->previousError) {
            if (progress->previousError != 0)
                events.RaiseCodeCleared(uid, static_cast<int32_t>(progress->previousError));
            if (progress->error != 0) {
                AgentErrorData error;
                error.target = uid;
                error.code = static_cast<int32_t>(progress->error);
                error.details = progress->errorDetails;
                error.message = TrimWhiteSpace(progress->errorMessage);
                events.RaiseAgentError(error);
            }
        }
    }
    if (changes & kChangeFormAccepted) events.RaiseInstallFormAccepted(uid);
    if (phase >= kPhasePolling) {
        int32_t status = kStatusInProgress;
        if (Ended()) {
            // The phase goes idle before the status is worked out below, so the finish is raised
            // in this same report.
            phase = kPhaseIdle;
            events.RaiseInstallFinished(uid, gameData->serverData->currentVersion, newInstall);
            TriggerGameRecord();
        }
        if (phase == kPhaseIdle || phase == kPhaseCancelling)
            status = paused ? kStatusPaused : kStatusFinished;
        if (status != lastStatus) {
            lastStatus = status;
            events.RaiseOperationStatus(uid, kOpInstall, static_cast<OperationStatus>(status));
        }
        uint32_t state = progress->state;
        bool running = state == kInstallStarting || state == kInstallWaiting ||
                       state == kInstallKnown || state == kInstallRunning;
        if (running && status == kStatusInProgress && !startedReported) {
            startedReported = true;
            events.RaiseInstallStarted(uid, newInstall);
        }
    }
    if ((phase == kPhaseIdle && !wasIdle) || phase == kPhaseCancelling) SetIdle();
}

// Clears the figures of the run but not its errors, form or paused flag. Since newInstall is
// worked out again, events about the finished run have to read it before this call.
void InstallOperation::SetIdle() {
    pendingPhase = 0;
    phase = kPhaseIdle;
    InstallProgressInfo& p = *progress;
    p.state = kInstallIdle;
    p.progress = 0;
    p.playableProgress = 0;
    p.timePlayable = 0;
    p.timeComplete = 0;
    p.downloadRate = 0;
    p.downloadRemaining = 0;
    p.updateApplied = false;
    p.criticalUpdate = false;
    waitingReported = false;
    newInstall = !Known();
    SetPeriod(PolicyPeriod());
}

// What a new request does depends on the phase: an idle operation starts over, a cancelling one
// returns to polling without a second start request, and one with a form is triggered again. In
// other phases only the paused flag is cleared.
void InstallOperation::MarkRequested() {
    paused = false;
    switch (phase) {
        case kPhaseIdle:
            if (!Known()) {
                // A game not yet known starts with new records, so answers, form and errors of an
                // earlier attempt do not carry over.
                gameData->requestInfo = new LocalRequestInfo;
                form = new InstallForm;
                progress = new InstallProgressInfo;
                patchUrl.clear();
                newInstall = true;
                waitingReported = false;
            }
            phase = kPhaseNew;
            TriggerPolicy();
            break;
        case kPhaseCancelling:
            phase = kPhasePolling;
            TriggerPolicy();
            break;
        case kPhaseForm:
            TriggerPolicy();
            break;
        default:
            break;
    }
}

void InstallOperation::ParseForm(const ParsedData& reply) {
    // A reply without a form object leaves the present form as it was.
    if (const json::Object* object = FindJsonObject(reply.document, "form")) form->Parse(*object);
}

// Follows work under a fixed uid with game data of its own. It starts as adopted, and the adopted
// handler takes no path from the reply, so the status path is set here.
AgentUpdateOperation::AgentUpdateOperation()
    : InstallOperation(kUid, Scoped<GameData>(new GameData(kUid)), kPhaseAdopted) {
    statusPath = "/agent";
}

}  // namespace Agent
