#pragma once

#include <string>

namespace Bootstrapper {

// What the options screen hands to the agent bridge: the shortcut choice, the confirmation
// that lets the waiting install go on, and a new install folder for the agent to check.
class InstallChoices {
  public:
    virtual ~InstallChoices() = default;
    virtual void SetShortcutOption(bool createShortcut) = 0;
    virtual void ConfirmInstall() = 0;
    // An install context exists (the agent has sent a form).
    virtual bool HasInstallContext() = 0;
    virtual void SetInstallFolder(const std::string& folder) = 0;
};

}  // namespace Bootstrapper
