/*
 * Connects the options screen to the agent bridge, which does not exist yet when the window is put
 * together. One BridgeChoices object is shared by two lambdas: the agent manager factory stores
 * the new bridge in it, and installChoices hands it to the screen. Until the setup flow calls that
 * factory, the choices are ignored.
 */
#include "app/setup_parts.h"

#include <atomic>
#include <memory>

#include "agent_bridge/agent_manager_bridge.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/streaming_updater.h"

namespace Bootstrapper {
namespace {

// The install form's choices go to the bridge the setup flow made.
class BridgeChoices : public InstallChoices {
  public:
    void SetShortcutOption(bool createShortcut) override {
        // Loaded once into a local, so the null check and the call use the same pointer.
        if (AgentManagerBridge* b = bridge.load()) b->SetShortcutOption(createShortcut);
    }
    void ConfirmInstall() override {
        if (AgentManagerBridge* b = bridge.load()) b->ConfirmInstall();
    }
    bool HasInstallContext() override { return bridge.load() != nullptr; }
    void SetInstallFolder(const std::string& folder) override {
        if (AgentManagerBridge* b = bridge.load()) b->SetInstallFolder(folder);
    }
    std::atomic<AgentManagerBridge*> bridge{nullptr};
};

}  // namespace

SetupParts MakeSetupParts() {
    auto choices = std::make_shared<BridgeChoices>();
    SetupParts parts;
    parts.bootstrap.makeUpdater = [](IGuiController* controller, std::shared_ptr<Locator> locator) {
        return std::make_unique<StreamingUpdater>(controller, std::move(locator));
    };
    parts.bootstrap.makeAgentManager = [choices](std::shared_ptr<LaunchManager> launchManager,
                                                 std::shared_ptr<Locator> locator) {
        auto bridge = std::make_unique<AgentManagerBridge>(std::move(launchManager),
                                                           std::move(locator));
        // Stored before the return, which moves the unique_ptr out to the caller; this pointer
        // does not own the bridge.
        choices->bridge.store(bridge.get());
        return bridge;
    };
    // Not null even before a bridge exists, so callers ask HasInstallContext; the captured
    // shared_ptr keeps the object alive.
    parts.installChoices = [choices]() -> InstallChoices* { return choices.get(); };
    return parts;
}

}  // namespace Bootstrapper
