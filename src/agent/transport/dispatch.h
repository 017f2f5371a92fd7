#pragma once

#include "agent/transport/agent_request.h"

namespace Agent {

enum DispatchResult : int {
    kDispatchNothingSent = 0,  // a mode outside 0..3
    kDispatchSent = 1,         // some transport completed the exchange
    kDispatchFailed = 2,       // the last transport tried failed
};

// Sends the request by its mode's order of transports. The HTTP status is the caller's to judge.
int DispatchAgentRequest(AgentRequest& request, AgentResponse& response);

// The two transports; each answers 0 for a completed exchange.
struct AgentTransports {
    int (*http)(AgentRequest& request, AgentResponse& response);
    int (*pipe)(AgentRequest& request, AgentResponse& response);
};

// Installs other transports (kept by the caller while installed); null restores the real ones.
// Meant for tests, at points where no request runs.
void SetAgentTransports(const AgentTransports* transports);

}  // namespace Agent
