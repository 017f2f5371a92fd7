/*
 * Sends a DELETE whose path is built from the uid, in two variants. The uninstall polls the path
 * the agent returns, or goes idle on a plain 200, and drops the local records once the agent
 * reports completion or the game is not found. Its phase carries the outcome to Report, which
 * raises an event for an idle or a failed end. The removal of install resources has no outcome to
 * report.
 */
#include "agent/operations/uninstall_operation.h"

#include <utility>

#include "agent/messages/base_message.h"
#include "json/getters.h"

namespace Agent {

// The base is initialized first and has taken over uidText by then, so path must be built from
// uid.
UninstallOperation::UninstallOperation(std::string uidText, Scoped<GameData> game,
                                       int32_t startPhase)
    : Operation(std::move(uidText), startPhase), path("/game/" + uid), gameData(std::move(game)) {
    cancelExempt = true;
}

// New objects replace both records, so everything read through gameData starts again from default
// values.
void UninstallOperation::Forget() {
    gameData->requestInfo = new LocalRequestInfo;
    gameData->serverData = new ServerData;
}

int32_t UninstallOperation::OnNotFound() {
    // This phase makes Report raise kUninstallUnknown and makes NextMessageState end the message.
    phase = kPhaseFailed;
    Forget();
    return kMessageReport;
}

void UninstallOperation::OnStartResponse(int32_t status, const ParsedData& reply) {
    std::string uri;
    if (json::GetJsonString(reply.document, "response_uri", uri) && IsSafeAgentPath(uri)) {
        statusPath = uri;
        phase = kPhasePolling;
        SetPeriod(1000);
    } else if (status == 200) {
        phase = kPhaseIdle;
    }
    changes |= kChangeGameRecord;
}

void UninstallOperation::OnStatusResponse(int32_t, const ParsedData& reply) {
    bool complete = false;
    if (!json::GetJsonBool(reply.document, "uninstall_complete", complete)) return;
    changes = kChangeProgress;
    // The progress flag is set before this test, so an unfinished uninstall is reported as well.
    if (!complete) return;
    phase = kPhaseIdle;
    Forget();
    SetPeriod(PolicyPeriod());
}

void UninstallOperation::BuildStartRequest(AgentRequest& request) {
    request.method = "DELETE";
    request.path = path;
    request.body.clear();
}

int32_t UninstallOperation::NextMessageState() {
    // After a failure there is no request of its own to send.
    if (phase == kPhaseFailed) return kMessageDone;
    return Operation::NextMessageState();
}

void UninstallOperation::Report(AgentEvents& events) {
    if (phase == kPhaseIdle && !gameData->serverData->known) events.RaiseGameNotInstalled(uid);
    if (phase == kPhaseFailed) {
        AgentErrorData error;
        error.target = uid;
        error.code = AgentErrors::kUninstallUnknown;
        events.RaiseAgentError(error);
    }
}

DeleteInstallResourceOperation::DeleteInstallResourceOperation(std::string uidText,
                                                               int32_t startPhase)
    : Operation(std::move(uidText), startPhase), path("/install/" + uid) {
    cancelExempt = true;
}

int32_t DeleteInstallResourceOperation::OnNotFound() {
    return kMessageDone;
}

void DeleteInstallResourceOperation::BuildStartRequest(AgentRequest& request) {
    request.method = "DELETE";
    request.path = path;
    request.body.clear();
}

}  // namespace Agent
