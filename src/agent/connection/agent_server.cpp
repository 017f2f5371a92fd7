/*
 * Keeps what the last successful connect brought back (port, token, pid, path) behind one lock and
 * copies it into outgoing requests. PrepareRequest goes through EnsureAgentConnected, which
 * returns at once while the connected flag is set; otherwise it runs the launcher and either
 * stores a new set of values or resets port and token and throws. The prepared request then goes
 * to DispatchAgentRequest, as Shutdown shows. A port of 0 means there is no agent to say goodbye
 * to.
 */
#include "agent/connection/agent_server.h"

#include "agent/connection/branch.h"
#include "agent/transport/dispatch.h"
#include "log/record.h"
#include "platform/process/process_system.h"

namespace Agent {
namespace {

constexpr size_t kAgentPathBuffer = 260;

}  // namespace

AgentServer::AgentServer(std::string_view branchName, std::string basePath, std::string locale,
                         int32_t mode, std::string_view session)
    : launcher_(std::make_unique<AgentLauncher>(std::move(basePath), std::move(locale), session,
                                                ParseBranchName(branchName))),
      mode_(mode) {}

// Does not call Shutdown, so an owner that wants the goodbye sent has to call it first.
AgentServer::~AgentServer() = default;

void AgentServer::EnsureAgentConnected() {
    CriticalSectionLock hold(&lock_);
    if (connected_) return;
    char path[kAgentPathBuffer] = {};
    bool up = false;
    // A std::exception from the launcher is only logged here; up stays false, so callers see the
    // same AgentLaunchException as for a plain failure.
    try {
        up = launcher_->Connect();
    } catch (const std::exception& failure) {
        HLVN_LOG(hlvn::log::GetMainSource(), 4) << "Connecting to the agent failed: "
                                                << failure.what();
    }
    // Asked for after a failed connect too, because the path becomes the exception's message.
    launcher_->FindAgentExecutable(path, sizeof path);
    if (!up) {
        // Port 0 makes a later Shutdown return without sending, and the token of an earlier
        // connection is dropped with it.
        port_ = 0;
        token_ = kNoToken;
        throw AgentLaunchException(path);
    }
    port_ = static_cast<uint16_t>(launcher_->port());
    token_ = launcher_->authorization();
    if (token_.empty()) token_ = kNoToken;
    agentPid_ = launcher_->pid();
    userId_ = launcher_->userId();
    session_ = launcher_->session();
    agentPath_ = path;
    // Set last, once the values above are stored; a failed attempt leaves it false, so the next
    // call tries again.
    connected_ = true;
}

void AgentServer::PrepareRequest(AgentRequest& request) {
    EnsureAgentConnected();
    std::string token, path;
    uint16_t port = 0;
    {
        // Copies the three values under one hold of the lock, so they belong to the same
        // connection even if another thread reconnects meanwhile.
        CriticalSectionLock hold(&lock_);
        token = token_;
        path = agentPath_;
        port = port_;
    }
    request.host = "127.0.0.1";
    request.port = port;
    // A request sent again after a reconnect goes to the port of that connection.
    request.url.clear();
    request.headers["Authorization"] = token;
    request.headers["pid"] = std::to_string(
        static_cast<int32_t>(platform::process::CurrentProcessSystem().CurrentProcessId()));
    auto [withPort, withoutPort] = BuildPipeNames(path, port);
    request.pipeNameWithPort = std::move(withPort);
    request.pipeNameWithoutPort = std::move(withoutPort);
    request.mode = mode_;
}

std::pair<std::string, std::string> AgentServer::BuildPipeNames(const std::string& agentPath,
                                                                uint16_t port) {
    // A Windows path loses its drive; a path without one is put under the pipe root whole.
    std::string base = agentPath.size() >= 2 && agentPath[1] == ':'
                           ? "\\\\.\\pipe" + agentPath.substr(2)
                           : "\\\\.\\pipe" + agentPath;
    return {base + "." + std::to_string(port) + ".pipe", base + ".pipe"};
}

void AgentServer::ToggleTransport() {
    // The combined modes are not restored: starting from 3, repeated calls give 1, 0, 1.
    if (mode_ == kTransportNamedPipe) {
        mode_ = kTransportCurl;
        HLVN_LOG(hlvn::log::GetMainSource(), 3) << "Transport changed to CURL";
    } else {
        mode_ = kTransportNamedPipe;
        HLVN_LOG(hlvn::log::GetMainSource(), 3) << "Transport changed to NAMEDPIPE";
    }
}

void AgentServer::Shutdown() {
    // Set before taking the lock: a connect in progress holds lock_ for its whole run, so waiting
    // for the lock first would mean waiting for that connect to end.
    launcher_->SetStopFlag();
    CriticalSectionLock hold(&lock_);
    if (port_ == 0) return;
    try {
        AgentRequest request;
        request.method = "DELETE";
        request.path = "/agent";
        // Takes lock_ again on this thread, which relies on the critical section being re-entrant.
        // After ClearConnected this also reconnects, and a failure there is caught below.
        PrepareRequest(request);
        // Nobody waits for the answer: a hung agent must not hold up the closing window.
        request.stopped = [this] { return launcher_->stopFlag(); };
        AgentResponse response;
        DispatchAgentRequest(request, response);
    } catch (const std::exception& failure) {
        HLVN_LOG(hlvn::log::GetMainSource(), 3) << "Goodbye to the agent not sent: "
                                                << failure.what();
    }
}

void AgentServer::ClearConnected() {
    CriticalSectionLock hold(&lock_);
    // Only the flag goes; port and token stay readable until the next connect replaces them.
    connected_ = false;
}

std::string AgentServer::token() const {
    CriticalSectionLock hold(&lock_);
    return token_;
}
std::string AgentServer::agentPath() const {
    CriticalSectionLock hold(&lock_);
    return agentPath_;
}
std::string AgentServer::session() const {
    CriticalSectionLock hold(&lock_);
    return session_;
}
std::string AgentServer::userId() const {
    CriticalSectionLock hold(&lock_);
    return userId_;
}
std::string AgentServer::agentVersion() const {
    CriticalSectionLock hold(&lock_);
    return launcher_->version();
}
uint16_t AgentServer::port() const {
    CriticalSectionLock hold(&lock_);
    return port_;
}
int32_t AgentServer::agentPid() const {
    CriticalSectionLock hold(&lock_);
    return agentPid_;
}
bool AgentServer::connected() const {
    CriticalSectionLock hold(&lock_);
    return connected_;
}

}  // namespace Agent
