#pragma once

// The stand-in agent where the setup looks for it, under a machine root of its own, with the
// setup's connection to it; the agent is ended when this goes. Header only.

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent/connection/agent_server.h"
#include "support/agent_install_support.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace zvbench {

struct AgentPeer {
    zvtest::TempDir dir;
    zvtest::ScopedMachineRoot root;
    std::unique_ptr<Agent::AgentServer> server;
    bool connected = false;

    // Installs the agent program AGENT_EXE with SCENARIO and connects over the transport MODE;
    // false when the agent did not come up.
    bool Start(const std::string& agentExe, const std::string& scenario, int32_t mode) {
        zvtest::InstallStandInAgent(root.path() / "ProgramData" / "Halvane" / "Agent", agentExe,
                                    "", scenario);
        zvtest::WriteFile(dir / "setup" / "Setup.exe", "setup");
        server = std::make_unique<Agent::AgentServer>(
            "default", (dir / "setup" / "Setup.exe").string(), "zhCN", mode, "");
        try {
            server->EnsureAgentConnected();
            connected = true;
        } catch (const std::exception&) {
        }
        return connected;
    }

    ~AgentPeer() {
        if (!connected) return;
        int32_t pid = server->agentPid();
        server->Shutdown();
        kill(pid, SIGKILL);
    }
};

}  // namespace zvbench
