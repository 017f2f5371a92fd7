#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "agent/events/install_context.h"
#include "agent/manager/agent_manager.h"
#include "agent/records/install_form.h"
#include "agent/records/local_request_info.h"
#include "bootstrapper/gui_controller_interface.h"
#include "bootstrapper/install_form_info.h"
#include "core/sync/event.h"
#include "core/util/scoped.h"

namespace Bootstrapper {

// The window's copy of the agent's install form.
InstallFormInfo MakeInstallFormInfo(const Agent::InstallForm& form);
// The UI-queue item that shows the form on the screens: a call of ShowInstallForm with its
// own copy of the form.
std::function<void()> MakeShowInstallFormTask(IGuiController* gui, InstallFormInfo info);

// The setup's answers to the agent's questions about the launcher's install. The window (the
// UI thread), the agent client's worker and the "Bootstrapper" thread all use it; the answers
// live under one lock, and the agent gets a copy of them taken under that lock.
class SimpleInstallContext : public Agent::InstallContext {
  public:
    SimpleInstallContext(const std::string& setupArchivePath, Agent::AgentManager* manager,
                         IGuiController* gui, std::string uid, std::string patchUrl,
                         std::string productCode, std::string locale, std::string region);
    SimpleInstallContext(const SimpleInstallContext&) = delete;
    SimpleInstallContext& operator=(const SimpleInstallContext&) = delete;

    std::string Uid() override { return uid_; }
    std::string PatchUrl() override { return patchUrl_; }
    std::string Product() override { return productCode_; }
    std::string DatasetTag() override { return locale_; }
    std::string SpareText() override { return region_; }
    Agent::InstallType GetInstallType() override;
    void OnRegistered() override {}
    void OnInstallForm(Agent::Scoped<Agent::InstallForm> form) override;
    void OnInstallPending() override {}
    void OnFormAccepted() override { PostInstallStarted(); }

    // The user's choices; each that changes the answers has them sent again.
    void SetInstallFolder(const std::string& folder);
    void SetShortcutOption(bool createShortcut);
    void AddLanguage(const std::string& language);
    // The answers are final: they go out with "finalized" on the next turn of the wait.
    void Confirm();

    // Answers the form by itself when it can; otherwise the window shows it.
    void PostInstallForm(const Agent::InstallForm& form);
    // The agent began installing: the window moves to the progress screen.
    void PostInstallStarted();
    // True when it filled at least one answer by itself.
    bool TryCompleteSilently(const Agent::InstallForm& form);

    // Sends the answers whenever they change, and again every 5 s, until the agent began
    // installing, quit, or (on a quiet turn) stop answers true.
    void WaitForInstallConfiguration(const std::function<bool()>& stop);

    // A copy of the answers as they stand.
    Agent::Scoped<Agent::LocalRequestInfo> Snapshot() const;

  private:
    void SendRequest();

    IGuiController* gui_;
    const std::string uid_;
    const std::string patchUrl_;
    const std::string productCode_;
    const std::string locale_;
    const std::string region_;
    Agent::AgentManager* manager_;

    mutable std::mutex lock_;  // guards everything below
    bool answered_ = false;
    bool started_ = false;
    Agent::Scoped<Agent::LocalRequestInfo> request_;

    Zelvarn::System::AutoResetEvent event_;
};

}  // namespace Bootstrapper
