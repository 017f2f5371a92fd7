#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/connection/reply_helpers.h"
#include "agent/events/agent_events.h"
#include "agent/transport/agent_request.h"
#include "core/util/ref_counted.h"

namespace Agent {

// States of a message run.
enum MessageState : int32_t {
    kMessageNew = 0,
    kMessageSend = 1,      // build and send
    kMessageSent = 2,      // transient within a step
    kMessageReceived = 3,  // a reply to parse
    kMessageParsed = 4,
    kMessageReport = 5,  // a result to report
    kMessageDone = 6,
    kMessageFailed = 7,  // becomes done without a report
};

// What a message reports when it has a result.
enum MessageResultKind : int32_t {
    kResultNone = 0,
    kResultGamesList = 1,
    kResultReport = 2,
};

// One exchange with the agent: which request to build, how to read the reply, what to report.
// Only the request state machine calls these.
class BaseMessage : public Zelvarn::Lock::RefCounted {
  public:
    virtual std::string Path();
    // By default a GET of Path without a body.
    virtual void FillRequest(AgentRequest& request);
    virtual void OnResponse(int32_t status, const ParsedData& reply);
    // Reports an "error" number of the reply with target "__system__".
    virtual void OnErrorResponse(AgentEvents& events, const ParsedData& reply);
    virtual int32_t ResultKind();
    virtual void Reset();
    virtual void Start();
    virtual void OnResult(AgentEvents& events) = 0;
    virtual void OnNotFound();
    // Whether a 400 or 405 reply is sent again.
    virtual bool ShouldRetry();
    virtual std::string Label();
    // The agent cannot be reached; true when the result is reported anyway.
    virtual bool OnAgentUnavailable();
    virtual bool IsDone();
    virtual void OnComplete();
    // The uids reported by a games-list result.
    virtual std::vector<std::string> ReportedUids();

    int32_t state() const { return state_; }
    void set_state(int32_t state) { state_ = state; }

  protected:
    int32_t state_ = kMessageNew;
    std::string label_;
};

// An "error" value that marks a reply as an error reply: 1, 2, or 2100 to 3003.
bool IsAgentErrorCode(int64_t code);
// The reply's numeric "error" member as an int32 (truncated toward zero).
bool ReadReplyError(const json::Object& reply, int32_t& out);

}  // namespace Agent
