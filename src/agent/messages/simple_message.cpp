/*
 * Carries one free request through the message callbacks: FillRequest copies the stored parts out,
 * a reply sets the result code, and OnComplete passes that code to the completion.
 */
#include "agent/messages/simple_message.h"

#include <utility>

namespace Agent {

// The method is chosen before the body is moved away; this relies on method_ being declared ahead
// of body_.
SimpleMessage::SimpleMessage(std::string path, std::string body, Completion completion)
    : path_(std::move(path)),
      method_(body.empty() ? "GET" : "POST"),
      body_(std::move(body)),
      completion_(std::move(completion)) {}

std::string SimpleMessage::Path() {
    return path_;
}

void SimpleMessage::FillRequest(AgentRequest& request) {
    request.method = method_;
    request.path = path_;
    request.body = body_;
}

void SimpleMessage::OnResponse(int32_t, const ParsedData&) {
    resultCode_ = 0;
    state_ = kMessageDone;
}

void SimpleMessage::OnErrorResponse(AgentEvents& events, const ParsedData& reply) {
    ReadReplyError(reply.document, resultCode_);
    BaseMessage::OnErrorResponse(events, reply);
}

int32_t SimpleMessage::ResultKind() {
    return kResultReport;
}

// A free request is never run twice.
void SimpleMessage::Reset() {
    state_ = kMessageDone;
}

void SimpleMessage::OnResult(AgentEvents&) {}

void SimpleMessage::OnNotFound() {
    state_ = kMessageDone;
}

bool SimpleMessage::OnAgentUnavailable() {
    state_ = kMessageDone;
    return false;
}

void SimpleMessage::OnComplete() {
    // Calling an empty std::function throws, so a request without a completion skips the call.
    if (completion_) completion_(resultCode_);
}

}  // namespace Agent
