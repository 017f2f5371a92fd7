#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// One request to the local agent and its answer, as the transports carry them.
namespace Agent {

// Transport modes: which transports a request takes, in which order.
enum TransportMode : int32_t {
    kTransportCurl = 0,              // HTTP only
    kTransportNamedPipe = 1,         // the pipe only
    kTransportCurlThenPipe = 2,      // the pipe only when HTTP failed
    kTransportPipeThenCurl = 3,      // HTTP only when the pipe failed
};

struct AgentRequest {
    std::string method;  // "GET", "POST", "DELETE"
    std::string path;    // starts with '/'
    std::string host;
    uint16_t port = 0;
    std::map<std::string, std::string> headers;  // in name order: "Authorization" before "pid"
    std::string body;                            // bytes, NULs included
    std::string pipeNameWithPort;
    std::string pipeNameWithoutPort;
    int32_t mode = kTransportCurl;
    std::string url;          // made on the first HTTP send, then kept
    bool pipeChoice = false;  // false: the pipe name with the port
    // True once the caller is stopping: a reply that has not begun kStoppedReplyWaitMs into
    // the try (over the pipe: a read that waited that long) is not waited for any more, and
    // HTTP does not try again.
    std::function<bool()> stopped;
};

// A live agent on this machine answers within this, while a hung one no longer holds up a
// closing window.
inline constexpr uint32_t kStoppedReplyWaitMs = 500;

struct AgentResponse {
    int32_t status = 0;
    std::string body;
};

// Replies above this many bytes fail the exchange.
inline constexpr size_t kMaxAgentReplyBytes = 16u << 20;

// Time limits of one exchange in milliseconds: to connect, without a byte, and overall.
struct AgentExchangeLimits {
    uint32_t connectMs = 5000;
    uint32_t idleMs = 30000;
    uint32_t overallMs = 120000;
};

// The limits in use; tests shorten them.
AgentExchangeLimits GetAgentExchangeLimits();
void SetAgentExchangeLimits(const AgentExchangeLimits& limits);

// A path taken from the agent's replies may be sent only when it is a plain absolute path: it
// starts with '/' and holds no '@', '\', CR, LF or other control characters, so it cannot
// move the request to another host.
bool IsSafeAgentPath(const std::string& path);

// Header names and values travel as lines: none may hold CR, LF or NUL, and names no ':'.
bool AreSafeAgentHeaders(const std::map<std::string, std::string>& headers);

}  // namespace Agent
