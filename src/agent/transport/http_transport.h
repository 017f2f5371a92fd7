#pragma once

#include <cstddef>
#include <string>

#include "agent/transport/agent_request.h"

namespace Agent {

// "http://host:port/path", made once and kept in the request; the path alone when the request
// has no host.
std::string FormatAgentUrl(AgentRequest& request);

// libcurl's body callback: appends size * count bytes to the std::string at body; 0 (which
// aborts the transfer) when the reply would pass kMaxAgentReplyBytes.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* body);

// One exchange over HTTP: 0 when it completed (whatever the status), else the last libcurl
// result (2 without an easy handle). Only loopback hosts and safe paths are sent; redirects
// are not followed, no proxy is used, and every exchange has the limits of
// GetAgentExchangeLimits. A failed transfer is tried up to three times in all.
int SendAgentHttpRequest(AgentRequest& request, AgentResponse& response);

}  // namespace Agent
