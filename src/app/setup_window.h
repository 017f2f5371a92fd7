#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/install_choices.h"
#include "app/screen_view.h"
#include "gui/gui_controller.h"
#include "platform/dialogs/dialogs.h"
#include "platform/gfx/bitmap.h"
#include "platform/window/window_backend.h"

namespace Bootstrapper {

struct SetupWindowParts {
    BootstrapFactory makeBootstrap;
    // Required; the window lives on it.
    std::unique_ptr<platform::window::Backend> backend;
    // Null: the current dialogs.
    platform::dialogs::Dialogs* dialogs = nullptr;
    // The agent bridge's side of the options screen; null until one exists.
    std::function<InstallChoices*()> installChoices;
    // A PNG of each new screen is written here when not empty.
    std::string screenshotDir;
    // The free bytes for an install folder; empty: its volume's (the nearest existing folder).
    std::function<uint64_t(const std::string& folder)> freeBytes;
};

namespace detail {
// Holds what the window is made of, so that it outlives the controller's work thread, which the
// controller's destructor joins.
struct WindowPartsHolder {
    explicit WindowPartsHolder(SetupWindowParts&& parts) : windowParts(std::move(parts)) {}
    SetupWindowParts windowParts;
};
}  // namespace detail

// The setup window: the controller's window operations on a window backend, the actions of the
// screens, the install form and the error screen, and the loop that waits for input, posted work,
// a change from the work thread or the next time something drawn changes.
class SetupWindow : private detail::WindowPartsHolder, public GuiController {
  public:
    static constexpr int kInitialWidth = 496;
    static constexpr int kInitialHeight = 176;

    explicit SetupWindow(SetupWindowParts parts);
    ~SetupWindow() override;

    // Creates the window, starts the work thread and runs the loop to its end; the exit code
    // (0 after a normal close, 1 when the window could not be created).
    int Run();
    bool CreateMainWindow();
    void OnCreate();
    // One turn of the loop: waits (at most maxWaitMs when not negative), handles the input,
    // then ticks.
    void PumpOnce(int maxWaitMs = -1);
    bool LoopDone() const { return loopDone_; }
    int ExitCode() const { return exitCode_; }
    void HandleEvent(const platform::window::Event& event);
    // Milliseconds until something drawn changes without input; negative for none.
    int NextWaitMs();

    // Work side, any thread: the change wakes the loop.
    void SetProgress(int32_t zone, float fraction) override;
    void SetFinished() override;
    void SetElevationRestartPending() override;
    void SetRegisterWait(bool waiting) override;
    void SetError(const ControllerError& error) override;
    void PostUiTask(std::function<void()> task) override;

    // Screens and actions.
    std::string ResolveText(const std::string& text) const;
    std::unique_ptr<IScreen> LoadScreenView(const std::string& name);
    void BindActions(const std::string& name, IScreen& screen);
    ui::WidgetScreen* Widgets(const std::string& name);
    ui::WidgetScreen* ActiveWidgets();
    std::string Title() const;

    // Install form and error display.
    void OnEnterKey();
    void OnInstall();
    void OnChangeInstallFolder();
    void ShowInstallForm(const InstallFormInfo& form) override;
    void OnInterstitialContinue();
    void ApplyInstallForm(const InstallFormInfo& form);
    void RefreshInstallForm(ui::WidgetScreen& screen, bool setupMode, const InstallFormInfo& form);
    void ValidateInstallForm(ui::WidgetScreen& screen, int32_t errorCode, bool setupMode);
    void OnHelpLink();
    void OnErrorLink();

    // Window operations.
    void FitWindowToScreen() override;
    bool ChooseFolder(std::string& folder, const std::string& folderName) override;
    void RefreshError() override;
    void Repaint() override;
    void ShowMessageBox() override;
    void Close() override;
    void Quit() override;
    void DragWindow(float x, float y) override;
    void MinimizeWindow() override;
    void Paint();

    platform::window::Backend& backend() { return *windowParts.backend; }
    const platform::gfx::Bitmap& offscreen() const { return offscreen_; }
    const std::string& shownErrorCode() const { return shownErrorCode_; }
    // Where the help link goes, "" when the locale is not a four-letter tag.
    static std::string HelpLinkUrl(const std::string& host, const std::string& locale);

  private:
    platform::dialogs::Dialogs& dialogs();
    void Wake();
    void WriteScreenshot();

    bool loopDone_ = false;
    int exitCode_ = 0;
    bool created_ = false;
    uint32_t startTime_ = 0;
    std::string shownErrorCode_;
    platform::window::Point press_;
    platform::gfx::Bitmap offscreen_;
    std::function<void()> pendingInstallForm_;
    bool interstitialDone_ = false;
    std::string screenshotOf_;
    int screenshotCount_ = 0;
};

// The pure rule of FitWindowToScreen: the window's new place for a wanted size; move is false
// when it keeps its place.
struct WindowPlacement {
    int x, y;
    bool move;
};
WindowPlacement PlaceGrownWindow(platform::gfx::Rect current, int wantedWidth, int wantedHeight);

// The place of a new window: centred across, a third down, 50 when it would be negative.
platform::window::Point InitialWindowPosition(platform::window::Point screen, int width, int height);

// ValidateInstallForm's table: 0 valid, 1 space, 2 folder, 3 other.
int InstallFormSeverity(int32_t errorCode);

}  // namespace Bootstrapper
