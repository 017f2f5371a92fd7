#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "agent/connection/agent_server.h"
#include "agent/messages/message_host.h"

namespace Agent {

// The worker's host: the client's agent connection, the real transports, and a stop flag
// that also cuts a restart pause and a connect in progress short.
class ServerMessageHost : public MessageHost {
  public:
    ServerMessageHost(AgentServer& server, AgentEvents& events);

    void PrepareRequest(AgentRequest& request) override;
    int Dispatch(AgentRequest& request, AgentResponse& response) override;
    void ToggleTransport() override;
    void ClearConnected() override;
    void EnsureAgentConnected() override;
    bool Stopping() override;
    bool Pause(uint32_t ms) override;
    AgentEvents& Events() override { return events_; }
    bool AgentPathExists(const std::string& path) override;

    void RequestStop() override;

  private:
    AgentServer& server_;
    AgentEvents& events_;
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

}  // namespace Agent
