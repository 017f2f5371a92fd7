/*
 * Carries one run of a policy by passing each step to the operation. FillRequest and OnResponse
 * both switch on the operation's phase, so the phase must not change between them, or the reply
 * would reach the wrong handler. A phase set by a handler counts from the next request on. The
 * state left in state_ says whether to send, report or stop.
 */
#include "agent/operations/operation_message.h"

#include <utility>

#include "agent/records/json_readers.h"
#include "json/getters.h"

namespace Agent {

OperationMessage::OperationMessage(Scoped<Operation> operation)
    : operation_(std::move(operation)) {}

std::string OperationMessage::Path() {
    return operation_->RequestPath();
}

void OperationMessage::FillRequest(AgentRequest& request) {
    switch (operation_->phase) {
        case kPhaseNew:
            operation_->BuildStartRequest(request);
            break;
        case kPhaseAdopted:
            operation_->BuildAdoptedRequest(request);
            break;
        case kPhaseForm:
            operation_->BuildFormRequest(request);
            break;
        case kPhasePolling:
            operation_->BuildStatusRequest(request);
            break;
        case kPhaseCancelling:
            operation_->BuildCancelRequest(request);
            break;
        default:
            break;
    }
}

void OperationMessage::OnResponse(int32_t status, const ParsedData& reply) {
    Operation& op = *operation_;
    // Cleared before the handler runs, so changes left from an earlier reply cannot cause a
    // report; any bit the handler sets leads to one.
    op.changes = 0;
    switch (op.phase) {
        case kPhaseNew:
            op.OnStartResponse(status, reply);
            break;
        case kPhaseAdopted:
            op.OnAdoptedResponse(status, reply);
            break;
        case kPhaseForm:
            op.OnFormResponse(status, reply);
            break;
        case kPhasePolling:
            op.OnStatusResponse(status, reply);
            break;
        case kPhaseCancelling:
            op.OnCancelResponse(status, reply);
            break;
        default:
            break;
    }
    state_ = op.changes ? kMessageReport : kMessageDone;
}

void OperationMessage::OnErrorResponse(AgentEvents& events, const ParsedData& reply) {
    int32_t code = 0;
    if (!ReadReplyError(reply.document, code)) return;
    // The operation gets the error first. If it returns true, it must also have dealt with its own
    // phase, since SetIdle below is skipped.
    if (operation_->OnError(events, reply, code)) return;
    AgentErrorData error;
    error.target = operation_->uid;
    error.code = code;
    ReadJsonStringMap(reply.document, "error_details", error.details);
    if (code == 2600) {
        std::string message;
        json::GetJsonString(reply.document, "error_message", message);
        error.message = TrimWhiteSpace(message);
        // Code 2600 puts the trimmed text in both the message and the details, replacing an
        // error_message entry already read from error_details.
        error.details["error_message"] = error.message;
    }
    events.RaiseAgentError(error);
    operation_->SetIdle();
}

int32_t OperationMessage::ResultKind() {
    return kResultReport;
}

void OperationMessage::Start() {
    state_ = operation_->NextMessageState();
}

void OperationMessage::OnResult(AgentEvents& events) {
    operation_->Report(events);
}

void OperationMessage::OnNotFound() {
    state_ = operation_->OnNotFound();
}

bool OperationMessage::ShouldRetry() {
    return operation_->Retry();
}

bool OperationMessage::OnAgentUnavailable() {
    // Set before Finish, whose return value then decides whether the end is reported.
    state_ = kMessageDone;
    return operation_->Finish();
}

}  // namespace Agent
