/*
 * Connects the code that runs messages to the agent connection: most calls go straight to
 * AgentServer or the request dispatcher, while the stop flag is kept here under its own lock.
 */
#include "agent/messages/server_message_host.h"

#include <chrono>

#include "agent/transport/dispatch.h"
#include "core/file/file.h"

namespace Agent {

ServerMessageHost::ServerMessageHost(AgentServer& server, AgentEvents& events)
    : server_(server), events_(events) {}

void ServerMessageHost::PrepareRequest(AgentRequest& request) {
    server_.PrepareRequest(request);
}

int ServerMessageHost::Dispatch(AgentRequest& request, AgentResponse& response) {
    return DispatchAgentRequest(request, response);
}

void ServerMessageHost::ToggleTransport() {
    server_.ToggleTransport();
}

void ServerMessageHost::ClearConnected() {
    server_.ClearConnected();
}

void ServerMessageHost::EnsureAgentConnected() {
    server_.EnsureAgentConnected();
}

bool ServerMessageHost::Stopping() {
    std::lock_guard<std::mutex> hold(stopLock_);
    return stopping_;
}

bool ServerMessageHost::Pause(uint32_t ms) {
    std::unique_lock<std::mutex> hold(stopLock_);
    // wait_for returns the predicate's value, so a full pause gives true and a stop gives false,
    // at once if it was already set.
    return !stopSignal_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool ServerMessageHost::AgentPathExists(const std::string& path) {
    return Zelvarn::File::GetKind(path.c_str()) != 0;
}

void ServerMessageHost::RequestStop() {
    {
        // Setting the flag under the lock keeps a Pause that has just tested it from missing the
        // wake-up.
        std::lock_guard<std::mutex> hold(stopLock_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    // A run may be inside Connect, polling an agent that does not answer.
    server_.launcher().SetStopFlag();
}

}  // namespace Agent
