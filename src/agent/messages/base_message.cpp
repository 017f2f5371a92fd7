/*
 * Supplies the behaviour a message inherits: a GET of "/", a reply that ends the run without a
 * report, and failure on a 404 or an unreachable agent. The hooks steer the run by writing state_,
 * which the state machine reads at its next step.
 */
#include "agent/messages/base_message.h"

#include "agent/records/json_readers.h"
#include "json/getters.h"

namespace Agent {

std::string BaseMessage::Path() {
    return "/";
}

void BaseMessage::FillRequest(AgentRequest& request) {
    request.method = "GET";
    request.path = Path();
    request.body.clear();
}

void BaseMessage::OnResponse(int32_t, const ParsedData&) {
    state_ = kMessageDone;
}

void BaseMessage::OnErrorResponse(AgentEvents& events, const ParsedData& reply) {
    int32_t code = 0;
    if (!ReadReplyError(reply.document, code)) return;
    AgentErrorData error;
    error.target = "__system__";
    error.code = code;
    ReadJsonStringMap(reply.document, "error_details", error.details);
    events.RaiseAgentError(error);
}

int32_t BaseMessage::ResultKind() {
    return kResultNone;
}

void BaseMessage::Reset() {
    state_ = kMessageNew;
}

void BaseMessage::Start() {
    state_ = kMessageSend;
}

void BaseMessage::OnNotFound() {
    state_ = kMessageFailed;
}

bool BaseMessage::ShouldRetry() {
    return false;
}

std::string BaseMessage::Label() {
    return label_;
}

bool BaseMessage::OnAgentUnavailable() {
    state_ = kMessageFailed;
    // False keeps OnResult from being called for this failure.
    return false;
}

bool BaseMessage::IsDone() {
    return state_ == kMessageDone;
}

void BaseMessage::OnComplete() {}

std::vector<std::string> BaseMessage::ReportedUids() {
    return {};
}

bool IsAgentErrorCode(int64_t code) {
    return code == 1 || code == 2 || (code >= 2100 && code <= 3003);
}

bool ReadReplyError(const json::Object& reply, int32_t& out) {
    auto it = reply.Find("error");
    // A text such as "2100" is no error number; out is then left as it was.
    if (it == reply.end() || !json::IsJsonNumber(it->element)) return false;
    int64_t value = 0;
    ReadJsonInt64(reply, "error", value);
    // A plain cast could wrap into the error range: 4294969396 is 2^32 + 2100 and would read as
    // 2100.
    if (value < INT32_MIN || value > INT32_MAX) value = 0;
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace Agent
