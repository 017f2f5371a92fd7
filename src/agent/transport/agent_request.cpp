/*
 * Holds the exchange limits shared by the whole process and the checks on paths and headers. The
 * limits are copied in and out under one mutex, so a reader gets a consistent set and a later
 * change does not reach a copy already taken.
 */
#include "agent/transport/agent_request.h"

#include <mutex>

namespace Agent {
namespace {

std::mutex limitsLock;
AgentExchangeLimits limits;

bool HasLineBreakOrNul(const std::string& text) {
    // The length 3 is needed because the string would otherwise end at the NUL and leave it out of
    // the search.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

AgentExchangeLimits GetAgentExchangeLimits() {
    std::lock_guard<std::mutex> hold(limitsLock);
    return limits;
}

void SetAgentExchangeLimits(const AgentExchangeLimits& newLimits) {
    std::lock_guard<std::mutex> hold(limitsLock);
    limits = newLimits;
}

bool IsSafeAgentPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // Read as unsigned, because bytes from 0x80 up could be negative as plain char and fail the
    // test against 0x20.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F || c == '@' || c == '\\') return false;
    }
    return true;
}

bool AreSafeAgentHeaders(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) {
        if (name.empty() || HasLineBreakOrNul(name) || name.find(':') != std::string::npos ||
            HasLineBreakOrNul(value)) {
            return false;
        }
    }
    return true;
}

}  // namespace Agent
