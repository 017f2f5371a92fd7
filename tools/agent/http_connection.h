#pragma once

#include <chrono>
#include <functional>

#include "agent_service.h"

namespace agent {

// Serves one accepted HTTP connection (keep-alive, 100-continue) until the client closes,
// a reply is dropped, or the client keeps silent (or stops taking the reply) for `quiet`.
// `afterReply` runs after each reply is written. Closes `fd`.
void ServeHttpConnection(AgentService* service, int fd, std::chrono::milliseconds quiet,
                         const std::function<void()>& afterReply);

}  // namespace agent
