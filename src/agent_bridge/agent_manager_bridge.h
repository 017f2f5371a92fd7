#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/events/agent_listener.h"
#include "agent/manager/agent_manager.h"
#include "agent_bridge/simple_install_context.h"
#include "agent_bridge/wait_record.h"
#include "bootstrapper/agent_manager.h"
#include "bootstrapper/launch_manager.h"
#include "bootstrapper/locator.h"

namespace Bootstrapper {

// What the agent client is built from.
struct AgentClientParams {
    std::string branch;
    std::string basePath;  // the executable the agent is found from
    std::string locale;
    int32_t transport = 0;
    std::string session;
};
using AgentClientFactory =
    std::function<std::unique_ptr<Agent::AgentManager>(const AgentClientParams&)>;

// The real agent client: a connection to the local agent and the client over it.
std::unique_ptr<Agent::AgentManager> MakeAgentClient(const AgentClientParams& params);

// Uids and error targets the bridge tells apart (without regard to case).
inline constexpr char kLauncherUid[] = "halvane";
inline constexpr char kAgentUpdateUid[] = "zelvarn_update_agent";
inline constexpr char kAgentTarget[] = "agent";
inline constexpr char kUndeterminedUid[] = "hlv_undetermined_";

// The setup's door to the agent client: owns the client, listens to it, and turns what it
// reports into blocking operations for the "Bootstrapper" thread. Callbacks arrive on the
// client's worker and only touch the wait records, the progress values and the launcher's
// game view, each under its own lock.
class AgentManagerBridge : public AgentManager, public Agent::AgentListener {
  public:
    AgentManagerBridge(std::shared_ptr<LaunchManager> launchManager,
                       std::shared_ptr<Locator> locator,
                       AgentClientFactory makeClient = MakeAgentClient);
    ~AgentManagerBridge() override;
    AgentManagerBridge(const AgentManagerBridge&) = delete;
    AgentManagerBridge& operator=(const AgentManagerBridge&) = delete;

    // The state machine's operations.
    void StartAgent(int32_t transport, const std::string& session) override;
    std::string GetAgentUserId() override;
    void UpdateAgent(IGuiController* gui) override;
    void UpdateClient(IGuiController* gui) override;
    void RegisterLauncherFolder(IGuiController* gui, const std::string& folder) override;
    void RegisterLauncherInstructions(IGuiController* gui, const std::string& productCode) override;
    void InstallLauncher(IGuiController* gui, const std::string& patchUrl,
                         const std::string& productCode, const std::string& locale,
                         const std::string& region, bool quiet,
                         const std::string& setupArchive) override;
    void InstallClient() override;
    void LaunchClient() override;
    std::optional<ClientGameState> GetClientGame() override;
    bool HasPendingInstall() override;
    bool HasPendingLaunch() override;
    bool WaitForWakeUp(uint32_t milliseconds) override;
    void TrackFatalError() override;
    void ResetReportedValues() override { ResetAgentWait(); }
    void CancelConnect() override;

    // The window's choices on the install form (the UI thread, or the setup's own in quiet mode).
    void ConfirmInstall();
    void SetShortcutOption(bool createShortcut);
    void SetInstallFolder(const std::string& folder);
    void ResetAgentWait() { agentRecord_.Clear(); }
    std::string GetAgentSession();

    // The launcher's command lines for the agent: to run it, and to have it install the game.
    std::vector<std::string> BuildLaunchArguments();
    std::vector<std::string> BuildInstallArguments();

    // Listener slots (the client's worker).
    void OnResultCode(const std::string& uid, int32_t code) override;
    void OnAgentError(const Agent::AgentErrorData& error) override;
    void OnCodeCleared(const std::string& uid, int32_t previousCode) override;
    void OnInstallProgress(const std::string& uid,
                           Agent::Scoped<Agent::InstallProgressInfo> progress) override;
    void OnOperationStatus(const std::string& uid, Agent::AgentOpType type,
                           Agent::OperationStatus status) override;
    void OnGameData(const std::string& uid, Agent::Scoped<Agent::GameData> game) override;
    void OnGameNotInstalled(const std::string& uid) override;
    void OnInstallFinished(const std::string& uid, bool ok) override;
    void OnLauncherInstallFinished(const std::string& uid, const std::string& version) override;

    // Longest wait for the agent's answer to a launch.
    static constexpr int64_t kLaunchWaitNanoseconds = 60'000'000'000;
    // How long the agent may wait on one impediment (800-810).
    static constexpr int64_t kImpedimentNanoseconds = 15'000'000'000;

  private:
    // The record of the uid: the launcher's, the agent update's, or none.
    WaitRecord* RecordOf(const std::string& uid);
    std::atomic<double>* ProgressOf(const std::string& uid);
    void TrackFatalError(const WaitRecord::State& state);
    void TrackImpediment(const WaitRecord::State& state);
    void CheckImpedimentTimeout(const WaitRecord::State& state);
    void TrackProgress(IGuiController* gui, int32_t zone, WaitRecord& record,
                       const std::atomic<double>& progress);
    void LaunchAndWait(const std::vector<std::string>& arguments);
    // The pass-through options, the start of both command lines.
    std::vector<std::string> PassThroughArguments() const;
    Agent::AgentManager* Client() const;

    std::mutex lock_;  // held by StartAgent
    const std::string launcherUid_ = kLauncherUid;

    std::mutex identityLock_;
    std::string agentSession_;
    std::string agentUserId_;

    std::atomic<double> agentProgress_{0};
    std::atomic<double> launcherProgress_{0};
    WaitRecord launcherRecord_;
    WaitRecord agentRecord_;
    std::atomic<int32_t> installKind_{0};  // 0 none, 1 disc, 2 web

    std::shared_ptr<LaunchManager> launchManager_;
    std::shared_ptr<Locator> locator_;
    AgentClientFactory makeClient_;

    // The launcher's game as the agent's reports describe it.
    struct LauncherGame {
        bool recordApplied = false;
        bool found = false;
        bool registerPending = false;
        bool installPending = false;
        bool launchPending = false;
        // A registration asked for the record again: the game's reply count when it did.
        Agent::Scoped<Agent::GameResource> awaited;
        uint32_t awaitedAfter = 0;
    };
    std::mutex gameLock_;
    LauncherGame game_;

    // The agent's current impediment and when it began (Bootstrapper thread only).
    int32_t impedimentCode_ = 0;
    int64_t impedimentStart_ = 0;

    std::unique_ptr<Agent::AgentManager> client_;
    std::unique_ptr<SimpleInstallContext> context_;
    // The launcher's game resource in the client ("Bootstrapper" thread).
    Agent::Scoped<Agent::GameResource> launcherResource_;
    // For CancelConnect, which any thread may call while StartAgent holds the lock.
    std::atomic<Agent::AgentManager*> connectingClient_{nullptr};
    std::atomic<bool> connectCancelled_{false};
    // The context as the window's choices reach it from the UI thread, once it exists.
    std::atomic<SimpleInstallContext*> windowContext_{nullptr};
};

// Free bytes of the volume that holds the path, found by walking up to the nearest existing
// folder; 0 when none exists or the size cannot be read.
uint64_t GetDiskFreeBytes(const std::string& path);

}  // namespace Bootstrapper
