#include "app/setup_parts.h"

#include <memory>

#include "bootstrapper/agent_manager.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/streaming_updater.h"

namespace Bootstrapper {
namespace {

constexpr int32_t kAgentLaunchFailed = 92;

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
    parts.makeUpdater = [](IGuiController* controller, std::shared_ptr<Locator> locator) {
        return std::make_unique<StreamingUpdater>(controller, std::move(locator));
    };
    parts.makeAgentManager = [](std::shared_ptr<LaunchManager>, std::shared_ptr<Locator>) {
        return std::make_unique<NoAgent>();
    };
    return parts;
}

}  // namespace Bootstrapper
