#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "agent/connection/agent_launcher.h"
#include "agent/transport/agent_request.h"
#include "core/util/critical_section.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The agent could be neither reached nor started; what() is the Agent.exe path last tried.
class AgentLaunchException : public std::runtime_error {
  public:
    explicit AgentLaunchException(const std::string& agentPath) : std::runtime_error(agentPath) {}
};

// The token sent when the agent gave none.
inline constexpr const char* kNoToken = "00000000000000000000000000000000";

// The client's one connection to the local agent: it connects through the launcher, stamps
// every request with the address, the credentials and the transport, and says goodbye.
class AgentServer : public Zelvarn::Lock::RefCounted {
  public:
    AgentServer(std::string_view branchName, std::string basePath, std::string locale,
                int32_t mode, std::string_view session);
    ~AgentServer() override;

    // Connects unless connected; throws AgentLaunchException when that fails.
    void EnsureAgentConnected();
    // Connects, then fills the request's host, port, headers, pipe names and mode.
    void PrepareRequest(AgentRequest& request);
    // 1 (the pipe) becomes 0 (HTTP); any other mode becomes 1.
    void ToggleTransport();
    // Stops a Connect in progress and, when a port was ever read, sends DELETE /agent once.
    // Never throws.
    void Shutdown();

    // The pipe names for an Agent.exe path: with ".<port>" and without, each ending ".pipe".
    static std::pair<std::string, std::string> BuildPipeNames(const std::string& agentPath,
                                                              uint16_t port);

    // The next EnsureAgentConnected makes a full status check.
    void ClearConnected();

    AgentLauncher& launcher() { return *launcher_; }
    std::string token() const;
    std::string agentPath() const;
    std::string session() const;
    std::string userId() const;
    // The version of the launcher's last status reply, read under the connection's lock.
    std::string agentVersion() const;
    uint16_t port() const;
    int32_t agentPid() const;
    bool connected() const;
    int32_t mode() const { return mode_; }

  private:
    std::unique_ptr<AgentLauncher> launcher_;
    std::string token_;
    std::string agentPath_;
    std::string session_;
    uint16_t port_ = 0;
    int32_t agentPid_ = -1;
    std::string userId_;
    bool connected_ = false;
    int32_t mode_;
    mutable CriticalSection lock_;
};

}  // namespace Agent
