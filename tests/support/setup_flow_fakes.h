#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bootstrapper/agent_manager.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/launch_manager.h"
#include "bootstrapper/setup_environment.h"
#include "bootstrapper/updater.h"

// Scripted stand-ins for what the state machine drives: the updater, the agent manager and the
// machine. Each records its calls by name; a test queues actions (usually a throw) that run at
// the next calls of an operation, one action per call.
namespace zvtest {

class CallScript {
  public:
    // The next call of the operation (after those already queued) runs the action.
    void Then(const std::string& op, std::function<void()> action);
    // The next call of the operation raises the exception.
    void Throw(const std::string& op, const Bootstrapper::BootstrapperException& exception);
    // Records the call and runs its queued action, if any.
    void Call(const std::string& op);
    std::vector<std::string> Calls() const;
    int Count(const std::string& op) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<std::function<void()>>> actions_;
};

class FakeUpdater : public Bootstrapper::Updater {
  public:
    CallScript script;
    int32_t installedSetupBuild = 0;
    bool updateAvailable = false;
    bool agentOutdated = false;
    bool installAgentResult = true;
    bool replaceSetupResult = true;
    std::string queriedUrl;
    int32_t queriedBuild = -1;
    std::vector<bool> installVerify;  // the verify flag of each InstallAgent
    // What the patch service would answer; a query with build 0 takes these.
    std::string serviceManifestUrl = "http://127.0.0.1/setup.mfil";
    int32_t serviceLatestBuild = 2421;

    void QueryPatchService(const std::string& url, int32_t build) override;
    int32_t GetInstalledSetupBuild() override;
    bool IsBootstrapperUpdateAvailable() override;
    bool IsAgentOutdated() override;
    bool ReplaceSetup() override;
    bool InstallAgent(bool verify) override;
    const std::string& GetSetupManifestUrl() const override { return manifestUrl_; }
    int32_t GetLatestSetupBuild() const override { return latestBuild_; }

  private:
    bool queried_ = false;
    std::string manifestUrl_;
    int32_t latestBuild_ = 0;
};

class FakeAgentManager : public Bootstrapper::AgentManager {
  public:
    explicit FakeAgentManager(std::shared_ptr<Bootstrapper::LaunchManager> launchManager)
        : launchManager(std::move(launchManager)) {}

    CallScript script;
    std::shared_ptr<Bootstrapper::LaunchManager> launchManager;
    std::string agentUserId = "S-1-22-1-1000";
    // The launcher's record as GetClientGame answers it, one entry per call; the last stays.
    std::deque<std::optional<Bootstrapper::ClientGameState>> clientGame{
        Bootstrapper::ClientGameState{true, false, true}};
    bool pendingInstall = false;
    bool pendingLaunch = false;
    // An agent error that the next TrackFatalError raises once.
    std::optional<Bootstrapper::AgentException> fatalError;
    // The --metadata value the launcher would be given at InstallClient or LaunchClient.
    std::string metadataAtLaunch;
    std::string startSession;
    int32_t startTransport = -1;
    std::string registeredFolder;
    std::string installArchive;

    // Wakes a WaitForWakeUp now (or the next one).
    void WakeUp();

    void StartAgent(int32_t transport, const std::string& session) override;
    std::string GetAgentUserId() override;
    void UpdateAgent(Bootstrapper::IGuiController* gui) override;
    void UpdateClient(Bootstrapper::IGuiController* gui) override;
    void RegisterLauncherFolder(Bootstrapper::IGuiController* gui,
                                const std::string& folder) override;
    void RegisterLauncherInstructions(Bootstrapper::IGuiController* gui,
                                      const std::string& productCode) override;
    void InstallLauncher(Bootstrapper::IGuiController* gui, const std::string& patchUrl,
                         const std::string& productCode, const std::string& locale,
                         const std::string& region, bool quiet,
                         const std::string& setupArchive) override;
    void InstallClient() override;
    void LaunchClient() override;
    std::optional<Bootstrapper::ClientGameState> GetClientGame() override;
    bool HasPendingInstall() override;
    bool HasPendingLaunch() override;
    bool WaitForWakeUp(uint32_t milliseconds) override;
    void TrackFatalError() override;
    void ResetReportedValues() override;
    // Any thread; only counted.
    void CancelConnect() override { ++connectCancels; }
    std::atomic<int> connectCancels{0};

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

class FakeSetupEnvironment : public Bootstrapper::SetupEnvironment {
  public:
    CallScript script;
    bool admin = true;
    bool elevationPossible = true;
    bool secondaryLogon = true;
    bool debuggerRepaired = true;
    std::string userSid = "S-1-22-1-1000";
    std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    // Folders whose repair fails.
    std::vector<std::string> unrepairable;
    std::optional<uint32_t> processCount = 0;                // none: the count fails
    std::optional<uint64_t> freeSpace = uint64_t{1} << 40;   // none: the query fails
    std::map<std::string, std::array<int32_t, 4>> versions;  // by path
    uint32_t pid = 4242;
    bool parentExits = true;
    std::vector<uint32_t> waitedFor;
    std::vector<std::string> repaired;  // "path depth force"

    bool IsUserAdmin() override { return admin; }
    bool IsElevationPossible() override { return elevationPossible; }
    bool IsSecondaryLogonEnabled() override { return secondaryLogon; }
    bool RepairAgentDebuggerOption() override { return debuggerRepaired; }
    std::string GetProcessUserSid() override { return userSid; }
    std::string NewUuidString() override { return uuid; }
    bool RepairPermissionsBelow(const std::string& path, int32_t depth, bool force) override;
    bool CountProcessesNamed(const std::string& name, uint32_t* count) override;
    bool WaitForProcessExit(uint32_t pid, uint32_t milliseconds) override;
    uint32_t CurrentProcessId() override { return pid; }
    bool QueryFreeSpace(const std::string& path, uint64_t* bytes) override;
    bool ReadFileVersion(const std::string& path, std::array<int32_t, 4>* version) override;
};

}  // namespace zvtest
