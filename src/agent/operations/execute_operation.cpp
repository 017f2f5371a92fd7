/*
 * Launches a game through the agent and follows its sessions. BuildStartRequest reads the oldest
 * pending launch and OnStartResponse removes it on a 200, so a launch that was not accepted stays
 * queued. Later replies rebuild the session list, and an empty list makes the operation idle.
 */
#include "agent/operations/execute_operation.h"

#include <utility>

#include "agent/messages/base_message.h"
#include "json/getters.h"
#include "json/writer.h"

namespace Agent {

ExecuteOperation::ExecuteOperation(std::string uidText, int32_t startPhase)
    : Operation(std::move(uidText), startPhase) {
    cancelExempt = true;
}

int32_t ExecuteOperation::OnNotFound() {
    // A not-found reply is taken as no session running, so the list is emptied and the 5000 ms
    // polling gives way to the policy period.
    sessions.clear();
    phase = kPhaseIdle;
    SetPeriod(PolicyPeriod());
    return kMessageReport;
}

void ExecuteOperation::OnStartResponse(int32_t status, const ParsedData& reply) {
    if (status == 200) {
        if (!pending.empty()) pending.pop_front();
        phase = kPhasePolling;
        SetPeriod(5000);
        // With two launches queued, the first 200 leaves one, so the phase returns to new and a
        // trigger sends it; the second 200 leaves none and polling goes on.
        if (!pending.empty()) {
            phase = kPhaseNew;
            TriggerPolicy();
        }
    }
    std::string uri;
    if (json::GetJsonString(reply.document, "response_uri", uri) && IsSafeAgentPath(uri))
        statusPath = uri;
    changes |= kChangeReport;
}

void ExecuteOperation::OnAdoptedResponse(int32_t status, const ParsedData& reply) {
    if (status != 200) return;
    ReadSessions(reply);
    // Polling begins only if the agent lists a running session; otherwise the phase is left alone.
    if (!sessions.empty()) {
        phase = kPhasePolling;
        SetPeriod(5000);
        changes |= kChangeGameRecord;
    }
}

void ExecuteOperation::OnStatusResponse(int32_t, const ParsedData& reply) {
    ReadSessions(reply);
    if (sessions.empty()) {
        changes |= kChangeReport;
        phase = kPhaseIdle;
    }
}

// Builds the list afresh, so sessions absent from the reply disappear. Members that are not
// objects, do not parse or have a pid below 1 are skipped: pids 0 and 4120 leave one session.
void ExecuteOperation::ReadSessions(const ParsedData& reply) {
    std::vector<Scoped<GameSession>> running;
    for (const json::Object::Member& member : reply.document) {
        if (!json::IsJsonObject(member.element)) continue;
        Scoped<GameSession> session(new GameSession);
        if (GameSession::Update(member.element.AsObject(), *session) && session->pid >= 1)
            running.push_back(session);
    }
    sessions = std::move(running);
}

void ExecuteOperation::BuildStartRequest(AgentRequest& request) {
    request.method = "POST";
    request.path = RequestPath();
    json::Object object;
    object["uid"] = json::String(uid);
    if (!pending.empty()) {
        const GameSession& session = *pending.front();
        if (!session.launchArguments.empty()) {
            json::Array arguments;
            for (const std::string& argument : session.launchArguments)
                arguments.PushBack(json::String(argument));
            object["launch_arguments"] = arguments;
        }
    }
    body.clear();
    json::Writer(body).WriteObject(object);
    request.body = body;
}

int32_t ExecuteOperation::NextMessageState() {
    // Nothing to launch: nothing is sent.
    if (phase == kPhaseNew && pending.empty()) return kMessageDone;
    return Operation::NextMessageState();
}

void ExecuteOperation::Report(AgentEvents& events) {
    events.RaiseOperationStatus(uid, kOpLaunch,
                                phase == kPhaseIdle ? kStatusFinished : kStatusInProgress);
}

}  // namespace Agent
