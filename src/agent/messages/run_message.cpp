/*
 * Drives one message to its end, one state per step. A request is built, sent and judged by its
 * HTTP status; a good reply is parsed, checked for an error number and handed to the message,
 * which may ask for a report. Problems either move the state, sometimes back to sending, or throw,
 * and the loop turns exceptions into error events. Restart counts in the host bound the ways back
 * to sending, except for 400 and 405, where the message itself sets the limit.
 */
#include "agent/messages/run_message.h"

#include <exception>
#include <string>

#include "agent/connection/agent_server.h"
#include "agent/transport/agent_request.h"
#include "agent/transport/dispatch.h"
#include "core/util/scoped.h"

namespace Agent {
namespace {

// Counts a restart and pauses before it; false when the run must end instead.
bool TakeRestart(MessageHost& host, int32_t& count) {
    if (count >= kMaxRestartsPerRun) return false;
    // Shifted by the count before it grows, so counts 0, 1 and 2 pause 100, 200 and 400 ms.
    uint32_t pause = kFirstRestartPauseMs << count;
    ++count;
    return host.Pause(pause);
}

void JudgeStatus(MessageHost& host, BaseMessage& message) {
    int32_t status = host.response.status;
    if (status >= 200 && status <= 299) {
        message.set_state(kMessageReceived);
    } else if (status == 401) {
        // A new token: a full status check, then the request is built again.
        if (!TakeRestart(host, host.restarts.unauthorized)) {
            message.set_state(kMessageFailed);
            return;
        }
        host.ClearConnected();
        // May throw while the state is still kMessageSent; RunMessage then reports a launch
        // failure and ends the run.
        host.EnsureAgentConnected();
        message.set_state(kMessageSend);
    } else if (status == 404) {
        message.OnNotFound();
        // Sending again from the start counts as a restart.
        int32_t next = message.state();
        // A hook that fails or finishes the message costs no restart and no pause.
        if ((next == kMessageNew || next == kMessageSend) &&
            !TakeRestart(host, host.restarts.notFound))
            message.set_state(kMessageFailed);
    } else if (status == 400 || status == 405) {
        // No pause and no host counter apply here, so a ShouldRetry that kept answering true would
        // resend until the host stops.
        if (message.ShouldRetry()) {
            message.set_state(kMessageSend);
            return;
        }
        AgentErrorData error;
        error.target = "agent";
        error.code = AgentErrors::kBadRequest;
        host.Events().RaiseAgentError(error);
        message.set_state(kMessageDone);
    } else {
        message.set_state(kMessageFailed);
    }
}

void Send(MessageHost& host, BaseMessage& message) {
    // The response object is shared by all runs, so the previous status and body must not be taken
    // for this reply.
    host.response.status = 0;
    host.response.body.clear();
    if (host.Dispatch(host.request, host.response) == kDispatchSent) {
        JudgeStatus(host, message);
        return;
    }
    if (!TakeRestart(host, host.restarts.transport)) {
        message.set_state(kMessageFailed);
        return;
    }
    host.ToggleTransport();
    host.ClearConnected();
    host.EnsureAgentConnected();
    // Back to building rather than to kMessageSent, so that PrepareRequest stamps the request
    // again after the reconnect.
    message.set_state(kMessageSend);
}

void HandleParsed(MessageHost& host, BaseMessage& message) {
    int32_t error = 0;
    // A number outside the error codes, such as 3004, is ordinary data and goes to OnResponse.
    if (ReadReplyError(host.reply.document, error) && IsAgentErrorCode(error)) {
        message.OnErrorResponse(host.Events(), host.reply);
        message.set_state(kMessageDone);
        return;
    }
    // The hook has to move the state on; left at kMessageParsed, the same reply would be handled
    // again on the next step.
    message.OnResponse(host.response.status, host.reply);
}

void ReportLaunchFailure(MessageHost& host, BaseMessage& message, const std::string& path) {
    AgentErrorData error;
    error.target = "agent";
    error.code = host.AgentPathExists(path) ? AgentErrors::kAgentNotStarted
                                            : AgentErrors::kAgentMissing;
    error.details["filename"] = path;
    host.Events().RaiseAgentError(error);
    // The caller leaves the loop after this, so OnComplete is not called for an unreachable agent.
    if (message.OnAgentUnavailable()) message.OnResult(host.Events());
}

void ReportFailure(MessageHost& host, const char* what) {
    AgentErrorData error;
    error.target = "agent";
    error.code = AgentErrors::kMessageFailed;
    error.details["exception"] = what;
    host.Events().RaiseAgentError(error);
}

}  // namespace

bool RunMessageStep(MessageHost& host, BaseMessage& message) {
    switch (message.state()) {
        case kMessageNew:
            message.Start();
            return false;
        case kMessageSend:
            // Starts from a fresh object because the host reuses it, and FillRequest may not set
            // each field.
            host.request = AgentRequest();
            message.FillRequest(host.request);
            // A path from the agent's replies that the transports refuse is no transport
            // failure: toggling and reconnecting would not make it sendable.
            if (!IsSafeAgentPath(host.request.path)) {
                message.set_state(kMessageFailed);
                return false;
            }
            host.PrepareRequest(host.request);
            message.set_state(kMessageSent);
            return false;
        case kMessageSent:
            Send(host, message);
            return false;
        case kMessageReceived:
            message.set_state(ParseAgentResponseDocument(host.response, host.reply)
                                  ? kMessageParsed
                                  : kMessageFailed);
            return false;
        case kMessageParsed:
            HandleParsed(host, message);
            return false;
        case kMessageReport:
            if (message.ResultKind() == kResultGamesList)
                host.Events().RaiseGamesList(message.ReportedUids());
            else if (message.ResultKind() == kResultReport)
                message.OnResult(host.Events());
            message.set_state(kMessageDone);
            return false;
        case kMessageFailed:
            // Passing through done lets OnComplete run for failed messages as well.
            message.set_state(kMessageDone);
            return false;
        default:
            // Done, or a state no step knows, which ends the run the same way.
            if (message.IsDone()) message.OnComplete();
            return true;
    }
}

void RunMessage(MessageHost& host, BaseMessage& message) {
    // Holds a reference for the whole run, so the message survives a hook that drops the owner's
    // one.
    Scoped<BaseMessage> hold(&message);
    host.restarts = {};
    while (!host.Stopping()) {
        // Remembered because a hook may change the state before it throws. If OnComplete threw and
        // the run went on, it would be called again and again.
        int32_t before = message.state();
        try {
            if (RunMessageStep(host, message)) break;
            continue;
        } catch (const AgentLaunchException& e) {
            // A connect that gave up because the client stops is no launch failure.
            if (host.Stopping()) break;
            // Raising the event can throw as well, so the report has its own handlers.
            try {
                ReportLaunchFailure(host, message, e.what());
            } catch (const std::exception& inner) {
                ReportFailure(host, inner.what());
            } catch (...) {
            }
            break;
        } catch (const std::exception& e) {
            try {
                ReportFailure(host, e.what());
            } catch (...) {
            }
        } catch (...) {
            try {
                ReportFailure(host, "unknown exception");
            } catch (...) {
            }
        }
        // The message ends as failed; a failure while it completed ends the run.
        if (before == kMessageDone || before == kMessageFailed) break;
        // The next steps turn failed into done and then call OnComplete, so completion still
        // follows an exception.
        message.set_state(kMessageFailed);
    }
}

}  // namespace Agent
