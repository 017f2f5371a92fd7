#include "app/setup_parts.h"

#include <memory>

#include "bootstrapper/agent_manager.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/updater.h"

namespace Bootstrapper {
namespace {

constexpr int32_t kAgentLaunchFailed = 92;

// Until the streaming updater is part of the program: nothing newer is ever found.
class NoUpdates : public Updater {
  public:
    void QueryPatchService(const std::string&, int32_t) override {}
    int32_t GetInstalledSetupBuild() override { return kOwnBuild; }
    bool IsBootstrapperUpdateAvailable() override { return false; }
    bool IsAgentOutdated() override { return false; }
    bool ReplaceSetup() override { return false; }
    bool InstallAgent(bool) override { return false; }
    const std::string& GetSetupManifestUrl() const override { return url_; }
    int32_t GetLatestSetupBuild() const override { return kOwnBuild; }

  private:
    std::string url_;
};

// Until the agent bridge is part of the program: the agent cannot be started, which ends the
// run on the error screen.
class NoAgent : public AgentManager {
  public:
    void StartAgent(int32_t, const std::string&) override {
        throw BootstrapperException(kAgentLaunchFailed, {});
    }
    std::string GetAgentUserId() override { return ""; }
    void UpdateAgent(IGuiController*) override {}
    void UpdateClient(IGuiController*) override {}
    void RegisterLauncherFolder(IGuiController*, const std::string&) override {}
    void RegisterLauncherInstructions(IGuiController*, const std::string&) override {}
    void InstallLauncher(IGuiController*, const std::string&, const std::string&,
                         const std::string&, const std::string&, bool,
                         const std::string&) override {}
    void InstallClient() override {}
    void LaunchClient() override {}
    std::optional<ClientGameState> GetClientGame() override { return std::nullopt; }
    bool HasPendingInstall() override { return false; }
    bool HasPendingLaunch() override { return false; }
    bool WaitForWakeUp(uint32_t) override { return false; }
    void TrackFatalError() override {}
    void ResetReportedValues() override {}
};

}  // namespace

BootstrapParts MakeSetupBootstrapParts() {
    BootstrapParts parts;
    parts.makeUpdater = [](IGuiController*, std::shared_ptr<Locator>) {
        return std::make_unique<NoUpdates>();
    };
    parts.makeAgentManager = [](std::shared_ptr<LaunchManager>, std::shared_ptr<Locator>) {
        return std::make_unique<NoAgent>();
    };
    return parts;
}

}  // namespace Bootstrapper
