#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bootstrapper/gui_controller_interface.h"

// What the state machine asks of the setup's door to the local agent: start it, update it,
// register, install, update and start the launcher ("the client"), and what the agent knows of
// the launcher. The blocking operations wait for the agent's answer (ending early on quit,
// except the launches) and raise the agent's failures as exceptions. The bridge over the agent
// client implements it; tests use a scripted one.
namespace Bootstrapper {

// What the agent's record of the launcher says at one moment.
struct ClientGameState {
    bool recordApplied = false;    // a reply for the launcher's record has arrived
    bool registerPending = false;  // a register operation (type 10) is not idle
    bool found = false;            // the agent knows the launcher
};

class AgentManager {
  public:
    virtual ~AgentManager() = default;

    virtual void StartAgent(int32_t transport, const std::string& session) = 0;
    // The user id the agent reported at its start.
    virtual std::string GetAgentUserId() = 0;
    virtual void UpdateAgent(IGuiController* gui) = 0;
    virtual void UpdateClient(IGuiController* gui) = 0;
    virtual void RegisterLauncherFolder(IGuiController* gui, const std::string& folder) = 0;
    virtual void RegisterLauncherInstructions(IGuiController* gui,
                                              const std::string& productCode) = 0;
    virtual void InstallLauncher(IGuiController* gui, const std::string& patchUrl,
                                 const std::string& productCode, const std::string& locale,
                                 const std::string& region, bool quiet,
                                 const std::string& setupArchive) = 0;
    // Has the agent start the launcher with the game's install arguments, or to run it.
    virtual void InstallClient() = 0;
    virtual void LaunchClient() = 0;

    // The launcher's game resource: nothing when the manager has none.
    virtual std::optional<ClientGameState> GetClientGame() = 0;
    // An install (type 1) or game-session (type 3) operation of the launcher is not idle.
    virtual bool HasPendingInstall() = 0;
    virtual bool HasPendingLaunch() = 0;
    // Waits up to the time for the launcher record's wake-up event; true when it fired.
    virtual bool WaitForWakeUp(uint32_t milliseconds) = 0;
    // Raises the agent error recorded for the launcher, if there is one.
    virtual void TrackFatalError() = 0;
    // Forgets the values the agent reported, so that an update runs afresh.
    virtual void ResetReportedValues() = 0;
    // Any thread: the run is ending, so a connection to the agent being made (StartAgent can
    // wait for the agent for half a minute and more) gives up at its next check.
    virtual void CancelConnect() {}
};

}  // namespace Bootstrapper
