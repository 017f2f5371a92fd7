#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bootstrapper/gui_controller_interface.h"
#include "core/queue/thread_safe_queue.h"
#include "gui/bootstrap_work.h"
#include "gui/screen_view.h"

namespace Bootstrapper {

// "UISTATE_RUNNING_INVISIBLE" and the rest; "Unknown" for any other value.
const char* UiStateName(int32_t state);

// What the controller is built from.
struct GuiControllerParts {
    // Makes the work side; required.
    BootstrapFactory makeBootstrap;
    // Loads the screen of that name; null (or no loader) gives an empty screen.
    std::function<std::unique_ptr<IScreen>(const std::string& name)> loadScreen;
    // Binds the screen's actions once it is loaded.
    std::function<void(const std::string& name, IScreen& screen)> bindActions;
    // The monotonic millisecond clock (32 bits, wrapping); the system's tick count when empty.
    std::function<uint32_t()> now;
};

// The setup window's logic, free of any windowing call. It owns the work side, caches the
// screens, runs the UI states once per timer tick and turns what the work threads write into
// screen changes. Everything but the IGuiController calls runs on the UI thread. The window
// derives from it and implements the window operations.
class GuiController : public IGuiController {
  public:
    explicit GuiController(GuiControllerParts parts);
    ~GuiController() override;
    GuiController(const GuiController&) = delete;
    GuiController& operator=(const GuiController&) = delete;

    // IGuiController: any thread.
    void SetProgress(int32_t zone, float fraction) override;
    int32_t GetProgressZone() const override { return zone_.load(); }
    float GetProgress() const override { return progress_.load(); }
    bool IsQuitRequested() const override { return quit_.load(); }
    void SetFinished() override { finished_.exchange(true); }
    bool IsFinished() const override { return finished_.load(); }
    void SetElevationRestartPending() override { elevationRestartPending_.store(true); }
    bool IsElevationRestartPending() const override { return elevationRestartPending_.load(); }
    void SetRegisterWait(bool waiting) override { registerWait_.store(waiting); }
    bool IsRegisterWait() const override { return registerWait_.load(); }
    void SetError(const ControllerError& error) override;
    ControllerError GetError() const override;
    void PostUiTask(std::function<void()> task) override;
    // UI thread.
    void SetRequestedUiState(int32_t state) override { requestedState_ = state; }
    // Raises the requested state to UISTATE_RUNNING_INSTALL_INIT for a form with a folder name
    // while the current state is below it; the form's widgets are the window's.
    void ShowInstallForm(const InstallFormInfo& form) override;

    // Starts the work side's thread (the window does so once it exists).
    bool StartBootstrapThread();

    // The tick: called by the window for every timer message.
    void Update();
    void SetUiState(int32_t state);
    // The cached screen, loaded and bound on first use.
    IScreen* GetScreen(const std::string& name);
    void SetActiveScreen(const std::string& name);
    void RequestQuit();
    void OnShutdown();
    void DrainQueue();
    void RefreshStatus();
    void RefreshInstallProgress();
    // Something drawn changed outside the controller's own refresh (hover, a form): the next
    // refresh repaints.
    void Invalidate() { repaintNeeded_ = true; }

    int32_t GetUiState() const { return currentState_; }
    int32_t GetRequestedUiState() const { return requestedState_; }
    const std::string& GetStatusText() const { return statusText_; }
    IScreen* GetActiveScreen() const { return activeScreen_; }
    const std::string& GetActiveScreenName() const { return activeScreenName_; }
    const std::string& GetInstallFormFolderName() const { return installFormFolderName_; }
    uint32_t GetInvisibleDelay() const { return invisibleDelay_; }
    // Guards the install form and the per-tick widget refresh (which only tries it).
    std::mutex& ControllerLock() { return controllerLock_; }
    IBootstrapWork& Work() { return *bootstrap_; }

    // The window's operations.
    virtual void FitWindowToScreen() = 0;
    virtual bool ChooseFolder(std::string& folder, const std::string& folderName) = 0;
    // The "bootstrap" screen's status line and bar; the default refreshes the text (with its
    // cycling dots) at most every 100 ms and copies the bar every tick.
    virtual void RefreshProgress();
    virtual void RefreshError() = 0;
    virtual void Repaint() = 0;
    virtual void ShowMessageBox() = 0;
    virtual void Close() = 0;
    // The user's quit; calls RequestQuit.
    virtual void Quit() = 0;
    virtual void DragWindow(float x, float y) = 0;
    virtual void MinimizeWindow() = 0;

  protected:
    // Releases the work side, which ends its threads. A window calls it first in its destructor:
    // a worker may call into the controller until it has ended, and must not find a window
    // half destroyed. Nothing may use Work() afterwards.
    void ReleaseWork() { bootstrap_.reset(); }
    // The "error" screen, or with the message-box flag the message box and then Quit.
    virtual void ShowErrorScreen();
    uint32_t Now() const;
    // For the window's own widget refresh: a change makes the next refresh repaint.
    void NoteChange(bool changed) { repaintNeeded_ = repaintNeeded_ || changed; }

  private:
    void ReportPageView();
    bool HasError() const;

    GuiControllerParts parts_;
    std::shared_ptr<IBootstrapWork> bootstrap_;
    std::atomic<int32_t> zone_{ZONE_VERSIONCHECK};
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> quit_{false};
    mutable std::mutex errorLock_;
    ControllerError error_;
    std::atomic<bool> hasError_{false};
    std::string statusText_;
    std::atomic<bool> registerWait_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> elevationRestartPending_{false};
    std::string installFormFolderName_;
    std::unordered_map<std::string, std::unique_ptr<IScreen>> screens_;
    IScreen* activeScreen_ = nullptr;
    std::string activeScreenName_;
    int32_t currentState_ = UISTATE_RUNNING_INVISIBLE;
    int32_t requestedState_ = UISTATE_RUNNING_INVISIBLE;
    uint32_t startTime_ = 0;
    std::atomic<uint32_t> quitTime_{0};
    std::mutex controllerLock_;
    Zelvarn::Util::ThreadSafeQueue<std::function<void()>> uiTasks_;
    std::deque<std::function<void()>> drainBuffer_;
    uint32_t invisibleDelay_ = 0;
    uint32_t lastStatusRefresh_ = 0;
    bool statusRefreshed_ = false;
    bool repaintNeeded_ = true;
};

// The "Installing_App" text with its one integer: the first "%d" becomes the number and "%%"
// a percent sign; nothing else of the text is read as a directive.
std::string FormatPercentText(const std::string& format, int value);

}  // namespace Bootstrapper
