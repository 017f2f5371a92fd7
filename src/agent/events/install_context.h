#pragma once

#include <string>

#include "agent/events/operation_kinds.h"
#include "agent/records/install_form.h"
#include "core/util/scoped.h"

namespace Agent {

// How the agent client asks the application about one game's install. Not owned by the
// client: the application keeps it alive while it is registered.
class InstallContext {
  public:
    virtual ~InstallContext() = default;

    virtual std::string Uid() = 0;
    virtual std::string PatchUrl() = 0;
    virtual std::string Product() = 0;
    virtual std::string DatasetTag() = 0;
    virtual std::string SpareText() = 0;
    virtual InstallType GetInstallType() = 0;
    // Once after the context was accepted, before the install starts.
    virtual void OnRegistered() = 0;
    // The agent asks the form's questions.
    virtual void OnInstallForm(Scoped<InstallForm> form) = 0;
    // The install waits for instructions (no patch URL yet).
    virtual void OnInstallPending() = 0;
    // The agent accepted the answers.
    virtual void OnFormAccepted() = 0;
};

}  // namespace Agent
