/*
 * Starts a registration with a POST and follows it by polling until the agent gives a final
 * answer. SetInstructions supplies the data and makes an idle operation new again, and
 * BuildStartRequest writes that data into the request. The start reply either gives a path to poll
 * or completes the registration at once. These steps share the phase, from which Report chooses
 * between finished and in progress.
 */
#include "agent/operations/register_operation.h"

#include <utility>

#include "agent/records/request_bodies.h"
#include "json/getters.h"

namespace Agent {

RegisterOperation::RegisterOperation(std::string uidText, Scoped<GameData> game)
    : Operation(std::move(uidText), kPhaseNew), gameData(std::move(game)) {}

bool RegisterOperation::OnError(AgentEvents& events, const ParsedData&, int32_t) {
    SetIdle();
    events.RaiseOperationStatus(uid, kOpRegister, kStatusFinished);
    return true;
}

void RegisterOperation::OnStartResponse(int32_t, const ParsedData& reply) {
    std::string uri;
    // A reply without a response_uri, or with one that IsSafeAgentPath rejects, is taken as the
    // final answer and is not polled.
    if (json::GetJsonString(reply.document, "response_uri", uri) && IsSafeAgentPath(uri)) {
        statusPath = uri;
        phase = kPhasePolling;
        SetPeriod(500);
    } else {
        Complete(reply);
    }
    changes = kChangeProgress;
}

void RegisterOperation::OnStatusResponse(int32_t, const ParsedData& reply) {
    uint32_t status = 0;
    // A reply without a readable status changes nothing here, so the operation stays in its
    // polling phase.
    if (!json::GetJsonUnsigned(reply.document, "status", status)) return;
    if (status == kPending) {
        lastResult = kPending;
        changes = kChangeReport;
    } else if (status == kRegistered) {
        Complete(reply);
        SetPeriod(PolicyPeriod());
        changes = kChangeProgress;
    }
}

void RegisterOperation::Complete(const ParsedData& reply) {
    phase = kPhaseIdle;
    // The phase is idle even without a result_uri; the two refresh triggers depend on finding one.
    if (json::GetJsonString(reply.document, "result_uri", resultUri)) {
        gameData->serverData->applied = false;
        TriggerPolicy("games list policy");
        TriggerPolicy("game data " + uid);
    }
}

void RegisterOperation::BuildStartRequest(AgentRequest& request) {
    request.method = "POST";
    request.path = RequestPath();
    WriteRegisterRequestBody(body, instructionsUrl, instructionsJson, includeUid ? &uid : nullptr);
    request.body = body;
}

void RegisterOperation::Report(AgentEvents& events) {
    if (phase == kPhaseIdle) {
        events.RaiseOperationStatus(uid, kOpRegister, kStatusFinished);
        return;
    }
    if (lastResult == kPending) events.RaiseResultCode(uid, kPending);
    events.RaiseOperationStatus(uid, kOpRegister, kStatusInProgress);
}

void RegisterOperation::SetInstructions(InstructionsDataType kind, const std::string& data) {
    // BuildStartRequest passes both strings, so data of the finished registration must go before
    // new data of the other kind is stored.
    if (phase == kPhaseIdle) {
        instructionsUrl.clear();
        instructionsJson.clear();
        resultUri.clear();
        phase = kPhaseNew;
    }
    if (phase != kPhaseNew) return;
    if (kind == kInstructionsJson)
        instructionsJson = data;
    else
        instructionsUrl = data;
    TriggerPolicy();
}

}  // namespace Agent
