#pragma once

// What the work side of the setup (the "Bootstrapper" thread, the agent bridge, the updater and
// the install context) sees of the window controller. Bootstrapper::GuiController implements it;
// tests use zvtest::FakeGuiController. Nothing here touches the window: the flags and fields are
// read by the UI thread on its next tick, and queued function objects run there.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bootstrapper/install_form_info.h"

namespace Bootstrapper {

enum ProgressZone : int32_t {
    ZONE_NONE = 0,
    ZONE_VERSIONCHECK = 1,
    ZONE_REPLACESETUP = 2,
    ZONE_INSTALLAGENT = 3,
    ZONE_UPDATEAGENT = 4,
    ZONE_UPDATECLIENT = 5,
    ZONE_INSTALLCLIENT_DISC_START = 6,
    ZONE_INSTALLCLIENT_DISC = 7,
    ZONE_UPDATECLIENT_DISC = 8,
    ZONE_INSTALLCLIENT_WEB_START = 9,
    ZONE_INSTALLCLIENT_WEB = 10,
    ZONE_UPDATECLIENT_WEB = 11,
    ZONE_DONE = 12,
};

// The zone's log name; "Unknown" for any other value. Zone 3's name has a leading blank.
std::string_view ProgressZoneName(int32_t zone);

enum UiState : int32_t {
    UISTATE_RUNNING_INVISIBLE = 0,
    UISTATE_RUNNING_BOOTSTRAP = 1,
    UISTATE_RUNNING_INTERSTITIAL = 2,
    UISTATE_RUNNING_INSTALL_INIT = 3,
    UISTATE_RUNNING_INSTALL_PROGRESS = 4,
    UISTATE_RUNNING_ERROR = 5,
    UISTATE_SHUTDOWN = 6,
};

// The error the run ended with; an empty code text means none.
struct ControllerError {
    std::string codeText;
    std::string message;     // localized
    bool messageBox = false;  // shown as a native message box instead of the error screen
};

class IGuiController {
  public:
    virtual ~IGuiController() = default;

    // Any thread, no lock. Stores the zone (logged when it changes), then the overall fraction.
    virtual void SetProgress(int32_t zone, float fraction) = 0;
    virtual int32_t GetProgressZone() const = 0;
    virtual float GetProgress() const = 0;

    // Set by the UI when the run is to stop; never cleared.
    virtual bool IsQuitRequested() const = 0;

    // Set once by the "Bootstrapper" thread when its body has ended.
    virtual void SetFinished() = 0;
    virtual bool IsFinished() const = 0;

    // Set just before an elevated respawn; the window then never shows.
    virtual void SetElevationRestartPending() = 0;
    virtual bool IsElevationRestartPending() const = 0;

    // Set while the agent waits for the launcher's registration ("Updating_Wait").
    virtual void SetRegisterWait(bool waiting) = 0;
    virtual bool IsRegisterWait() const = 0;

    // The three error fields are published together; a reader never sees half of them.
    virtual void SetError(const ControllerError& error) = 0;
    virtual ControllerError GetError() const = 0;

    // Any thread: the function runs on the UI thread at the next tick, in push order.
    virtual void PostUiTask(std::function<void()> task) = 0;

    // UI thread only, from queued function objects: ask for a UI state at the next tick, or
    // show the agent's install form.
    virtual void SetRequestedUiState(int32_t state) = 0;
    virtual void ShowInstallForm(const InstallFormInfo& form) = 0;
};

}  // namespace Bootstrapper
