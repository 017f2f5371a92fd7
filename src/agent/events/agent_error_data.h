#pragma once

#include <cstdint>
#include <string>

#include "agent/records/json_readers.h"

namespace Agent {

// One error the client reports to its listeners.
struct AgentErrorData {
    // "agent" for the agent and its transport, a game uid for that game's operation,
    // "__system__" for replies that belong to no game.
    std::string target = "__system__";
    int32_t code = 0;
    StringMap details;
    std::string message;  // the agent's "error_message", trimmed
};

}  // namespace Agent

namespace AgentErrors {

// The client's own codes beside the agent's error numbers.
enum ErrorCode : int32_t {
    kAgentMissing = 1,         // unreachable, and Agent.exe does not exist
    kAgentNotStarted = 2,      // unreachable, though Agent.exe exists
    kBadRequest = 2300,        // 400 or 405 and no resend left
    kNoAnswer = 2400,          // a free request that ended without an answer
    kInstallLost = 2401,       // the agent no longer knows an install it was running
    kUninstallUnknown = 2421,  // the agent did not know the game to uninstall
    kVersionSilent = 2426,     // a version check error that is never reported
    kMessageFailed = 2999,     // a request ended by an unexpected failure inside the client
};

}  // namespace AgentErrors
