#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Agent {

// The port the agent listens on when its port file says nothing usable.
inline constexpr int kDefaultAgentPort = 1119;

// Finds Agent.exe, reads its port, starts it and proves it is up with a status check.
class AgentLauncher {
  public:
    // The steps Connect is made of; tests replace them to follow its schedule.
    struct ConnectSteps {
        std::function<bool()> isAgentRunning;
        std::function<bool()> launch;
        std::function<bool(uint32_t timeoutMs)> statusTry;
        std::function<int64_t()> nowMs;
        std::function<void(uint32_t ms)> sleep;
        // Whether the live process pid runs the Agent.exe at path.
        std::function<bool(int32_t pid, const std::string& path)> isAgentProcess;
    };

    AgentLauncher(std::string basePath, std::string locale, std::string_view session,
                  int32_t branch);
    ~AgentLauncher();
    AgentLauncher(const AgentLauncher&) = delete;
    AgentLauncher& operator=(const AgentLauncher&) = delete;

    // The full path of Agent.exe: the option file's "agentdir=" or "hlvndir=", then
    // Apps/Halvane/Agent below the setup's folder, then Halvane/Agent in the common data
    // folder. The first two are taken only from files and folders no group or other user may
    // write. On failure the buffer holds the last path tried (or is empty).
    bool FindAgentExecutable(char* buffer, size_t size);
    // The port in the ".dat" file beside Agent.exe: 1 to 65535, else kDefaultAgentPort.
    int ReadAgentPort();
    // Starts Agent.exe with one argument of '\n'-joined options.
    bool LaunchAgent();
    // Status check, starting and polling the agent when it does not run.
    bool Connect();

    // Takes a status reply given with the port it came from: status 200, "version" and a
    // "pid" of a live Agent.exe process; then the user id, token and session. False
    // otherwise, changing nothing.
    bool AcceptStatusReply(int httpStatus, std::string_view text, int port);
    // One status try with the time-out: the last good URL first, then the port file.
    bool TryStatus(uint32_t timeoutMs);

    // Connect gives up at its next check once this is set.
    void SetStopFlag() { stopFlag_ = true; }
    bool stopFlag() const { return stopFlag_; }

    void SetConnectSteps(ConnectSteps steps) { steps_ = std::move(steps); }
    ConnectSteps DefaultConnectSteps();

    bool connected() const { return connected_; }
    int32_t pid() const { return pid_; }
    const std::string& userId() const { return userId_; }
    int port() const { return port_; }
    const char* version() const { return version_; }
    const char* authorization() const { return authorization_; }
    const char* session() const { return session_; }
    const std::string& lastUrl() const { return lastUrl_; }

  private:
    bool connected_ = false;
    int32_t pid_ = -1;
    std::string userId_;
    int port_ = 1120;
    char version_[32] = {};
    char authorization_[33] = {};
    char session_[32] = {};
    std::string basePath_;
    std::string locale_;
    int32_t branch_;
    int lastPort_ = 0;
    std::string lastUrl_;
    std::atomic<bool> stopFlag_{false};
    ConnectSteps steps_;
};

// Appends "/Agent.exe" to the folder in the buffer (in the folder's separator style) and
// tells whether that is a regular file.
bool AgentExeExists(char* buffer, size_t size);

}  // namespace Agent
