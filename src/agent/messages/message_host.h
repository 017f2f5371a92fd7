#pragma once

#include <cstdint>

#include "agent/connection/reply_helpers.h"
#include "agent/events/agent_events.h"
#include "agent/transport/agent_request.h"

namespace Agent {

// What one message run needs of its surroundings: the connection, the transports, the events
// and the stop flag. The worker owns one; tests give a scripted one.
class MessageHost {
  public:
    virtual ~MessageHost() = default;

    // Connects first and stamps the request; throws AgentLaunchException when the agent can be
    // neither reached nor started.
    virtual void PrepareRequest(AgentRequest& request) = 0;
    // A DispatchResult.
    virtual int Dispatch(AgentRequest& request, AgentResponse& response) = 0;
    virtual void ToggleTransport() = 0;
    virtual void ClearConnected() = 0;
    // May throw AgentLaunchException.
    virtual void EnsureAgentConnected() = 0;
    virtual bool Stopping() = 0;
    // Any thread: the current run ends at its next step and no other starts.
    virtual void RequestStop() = 0;
    // Waits ms before a restart of the request; false when stopping cut it short.
    virtual bool Pause(uint32_t ms) = 0;
    virtual AgentEvents& Events() = 0;
    // The Agent.exe path exists (for the code of a launch failure).
    virtual bool AgentPathExists(const std::string& path) = 0;

    // Reused by every run; only the worker touches them.
    AgentRequest request;
    AgentResponse response;
    ParsedData reply;

    // Restarts within the current run, each kind bounded.
    struct Restarts {
        int32_t transport = 0;
        int32_t unauthorized = 0;
        int32_t notFound = 0;
    } restarts;
};

}  // namespace Agent
