/*
 * Supplies the default behaviour of an operation: its phase changes, the requests for its phases,
 * and access to its policy. A subclass overrides the response handlers to move phase on, while
 * cancelling, running out of retries and losing the agent all end in kPhaseIdle with the period
 * from PolicyPeriod. The policy is found by a key made of uid and Name, and calls on it do nothing
 * while policies is null.
 */
#include "agent/operations/operation.h"

#include <utility>

#include "agent/messages/base_message.h"
#include "json/writer.h"

namespace Agent {

std::string TrimWhiteSpace(const std::string& text) {
    const char* kSpace = " \t\n\v\f\r";
    size_t first = text.find_first_not_of(kSpace);
    // Text of white space alone must return here, as substr would throw for a start of npos. For "
    // no room ", first is 1 and last is 7, giving 7 characters.
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::string WriteUidBody(const std::string& uid) {
    json::Object object;
    object["uid"] = json::String(uid);
    std::string out;
    json::Writer(out).WriteObject(object);
    return out;
}

Operation::Operation(std::string uidText, int32_t startPhase)
    : phase(startPhase), uid(std::move(uidText)) {}

AgentOpType Operation::Type() {
    return kOpOther;
}

int32_t Operation::OnNotFound() {
    // Back in kPhaseNew, RequestPath returns Path() again and ignores the old statusPath.
    phase = kPhaseNew;
    return kMessageNew;
}

bool Operation::OnError(AgentEvents&, const ParsedData&, int32_t) {
    return false;
}

void Operation::OnStartResponse(int32_t, const ParsedData&) {}
void Operation::OnAdoptedResponse(int32_t, const ParsedData&) {}
void Operation::OnFormResponse(int32_t, const ParsedData&) {}
void Operation::OnStatusResponse(int32_t, const ParsedData&) {}

void Operation::OnCancelResponse(int32_t, const ParsedData&) {
    SetPeriod(PolicyPeriod());
    SetIdle();
    changes = kChangeReport;
}

bool Operation::Finish() {
    SetPeriod(PolicyPeriod());
    SetIdle();
    return true;
}

void Operation::BuildStartRequest(AgentRequest& request) {
    request.method = "POST";
    request.path = RequestPath();
    body = WriteUidBody(uid);
    request.body = body;
}

void Operation::BuildAdoptedRequest(AgentRequest& request) {
    BuildStatusRequest(request);
}

void Operation::BuildFormRequest(AgentRequest&) {}

void Operation::BuildStatusRequest(AgentRequest& request) {
    request.method = "GET";
    request.path = RequestPath();
    request.body.clear();
}

void Operation::BuildCancelRequest(AgentRequest& request) {
    request.method = "DELETE";
    request.path = RequestPath();
    request.body.clear();
}

int32_t Operation::NextMessageState() {
    return phase == kPhaseIdle ? kMessageDone : kMessageSend;
}

bool Operation::Pause() {
    // Set before Cancel, so the wish to pause is remembered even when an idle operation makes
    // Cancel return false.
    paused = true;
    return Cancel();
}

bool Operation::Cancel() {
    if (phase == kPhaseIdle) return false;
    // Changes the phase without triggering the policy; the DELETE waits for the next run.
    phase = kPhaseCancelling;
    return true;
}

bool Operation::Retry() {
    // With maxTries 1, tries values 0 and 1 pass and 2 fails, which gives two resends. Nothing
    // here resets tries.
    if (!noRetry && tries++ <= maxTries) return true;
    SetPeriod(PolicyPeriod());
    SetIdle();
    return false;
}

void Operation::SetIdle() {
    phase = kPhaseIdle;
}

int32_t Operation::PolicyPeriod() {
    return -1;
}

std::string Operation::RequestPath() {
    return phase == kPhaseNew ? Path() : statusPath;
}

const GameKey& Operation::GetPolicyKey() {
    if (!hasPolicyKey_) {
        // Built on first use because Name() is virtual and cannot be called for the subclass from
        // the base constructor. A later change of uid does not alter the key.
        policyKey_ = GameKey(uid + " " + Name());
        hasPolicyKey_ = true;
    }
    return policyKey_;
}

void Operation::Refresh() {
    if (phase == kPhaseNew) return;
    if (phase == kPhaseIdle) phase = kPhaseNew;
    TriggerPolicy();
}

void Operation::SetPeriod(int64_t ms) {
    if (policies) policies->SetPeriod(GetPolicyKey(), ms);
}

void Operation::TriggerPolicy() {
    if (policies) policies->Trigger(GetPolicyKey());
}

void Operation::TriggerPolicy(const std::string& keyText) {
    if (policies) policies->Trigger(GameKey(keyText));
}

}  // namespace Agent
