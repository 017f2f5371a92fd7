/*
 * Runs the setup window as a state machine that Update advances by one tick per call. A tick takes
 * up a requested state, lets the quit, error and finished flags move it on, runs the posted tasks
 * and refreshes the active screen. The work side, made in the constructor, reports through calls
 * such as SetProgress, SetError and PostUiTask, which only store what a later tick shows. Shutdown
 * also takes ticks: the window is closed only once the work side has stopped.
 */
#include "gui/gui_controller.h"

#include <cmath>
#include <utility>

#include "bootstrapper/bootstrap_log.h"
#include "bootstrapper/setup_events.h"
#include "bootstrapper/string_table.h"
#include "platform/clock/clock.h"

namespace Bootstrapper {
namespace {

using bootstrap_log::Log;

constexpr uint32_t kLauncherInvisibleDelay = 1500;
constexpr uint32_t kBootstrapQuitDelay = 1000;
constexpr uint32_t kStatusRefreshInterval = 100;
constexpr uint32_t kDotCycle = 500;

// Zone z runs from boundary z - 1 to boundary z.
constexpr float kZoneBoundaries[13] = {0.0f, 0.05f, 0.25f, 0.45f, 0.65f, 1.0f, 0.0f,
                                       0.2f, 1.0f,  0.0f,  0.9f,  1.0f,  1.0f};

float Clamped(float value) {
    // Written as a negated test because a comparison with NaN is false, so value <= 0 would let it
    // through.
    if (!(value > 0.0f)) return 0.0f;  // NaN as 0
    return value > 1.0f ? 1.0f : value;
}

// The screen's widget exists when it is set; the shipped screens always have the listed ones.
void SetVisibleIfPresent(IScreen& screen, std::string_view id, bool visible) {
    if (screen.HasWidget(id)) screen.SetVisible(id, visible);
}

// Takes four-letter tags only and ignores ASCII case: koKR and KOKR match, ko-KR does not.
bool IsKoreanLocale(const std::string& locale) {
    if (locale.size() != 4) return false;
    const char* tag = "kokr";
    for (size_t i = 0; i < 4; ++i) {
        char c = locale[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tag[i]) return false;
    }
    return true;
}

std::mutex& ScreenCacheLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// The table follows the numeric order of the states, so a new state needs its name at the same
// position.
const char* UiStateName(int32_t state) {
    static const char* const kNames[] = {
        "UISTATE_RUNNING_INVISIBLE",
        "UISTATE_RUNNING_BOOTSTRAP",
        "UISTATE_RUNNING_INTERSTITIAL",
        "UISTATE_RUNNING_INSTALL_INIT",
        "UISTATE_RUNNING_INSTALL_PROGRESS",
        "UISTATE_RUNNING_ERROR",
        "UISTATE_SHUTDOWN",
    };
    if (state < 0 || state > UISTATE_SHUTDOWN) return "Unknown";
    return kNames[state];
}

// Expands %% and the first %d and copies everything else, so a text with extra specifiers cannot
// read missing arguments as printf would. With 45, "Installing %d%%" becomes "Installing 45%"; a
// second %d stays as it is.
std::string FormatPercentText(const std::string& format, int value) {
    std::string out;
    bool numberDone = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            if (format[i + 1] == 'd' && !numberDone) {
                out += std::to_string(value);
                numberDone = true;
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    return out;
}

GuiController::GuiController(GuiControllerParts parts) : parts_(std::move(parts)) {
    screens_.reserve(8);
    // The clock starts before makeBootstrap, so time spent building the work side counts towards
    // the invisible delay. The factory receives this controller while it is still being
    // constructed, and must return an object because the next line uses it.
    startTime_ = Now();
    bootstrap_ = parts_.makeBootstrap(this);
    invisibleDelay_ = bootstrap_->IsSetupMode() ? 0 : kLauncherInvisibleDelay;
    statusText_ = Tr("Initializing");
}

GuiController::~GuiController() {
    activeScreen_ = nullptr;
    screens_.clear();
    // The work side first (unless the window released it): releasing it joins the
    // "Bootstrapper" thread, which may still post.
    bootstrap_.reset();
    // Tasks still waiting are dropped without being run. This follows the join so that the
    // thread's last posts are dropped here too.
    drainBuffer_.clear();
    std::deque<std::function<void()>> left;
    uiTasks_.Swap(left);
}

// The count is 32-bit and wraps, so times are compared by unsigned difference: from 0xFFFFFF00 to
// 0x00000100 is 512.
uint32_t GuiController::Now() const {
    return parts_.now ? parts_.now() : platform::CurrentClockSources().getTickCount();
}

bool GuiController::StartBootstrapThread() {
    return bootstrap_->StartThread();
}

void GuiController::SetProgress(int32_t zone, float fraction) {
    if (zone != zone_.load()) {
        zone_.store(zone);
        HLVN_LOG(Log(), 2) << "Progress zone changed to: " << ProgressZoneName(zone);
    }
    // A zone outside the table keeps the bar where it is.
    if (zone < 0 || zone > ZONE_DONE) return;
    // Zone 3 runs from 0.25 to 0.45, so a fraction of 0.5 gives 0.35. Boundaries 6 and 9 are 0.0,
    // which lets zones 7 and 10 start from an empty bar.
    const float start = zone == 0 ? 0.0f : kZoneBoundaries[zone - 1];
    const float end = kZoneBoundaries[zone];
    progress_.store(Clamped(start + (end - start) * Clamped(fraction)));
}

// The flag changes under the lock and after the copy, so a tick that sees HasError finds the
// stored error in GetError. An error with an empty codeText counts as none.
void GuiController::SetError(const ControllerError& error) {
    std::lock_guard<std::mutex> lock(errorLock_);
    error_ = error;
    hasError_.store(!error.codeText.empty());
}

ControllerError GuiController::GetError() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return error_;
}

bool GuiController::HasError() const {
    return hasError_.load();
}

void GuiController::PostUiTask(std::function<void()> task) {
    uiTasks_.Push(std::move(task));
}

// Only asks for the install form; a later Update switches to it. The test relies on the numeric
// order of the states, so that one at or past UISTATE_RUNNING_INSTALL_INIT is not pulled back.
void GuiController::ShowInstallForm(const InstallFormInfo& form) {
    std::lock_guard<std::mutex> lock(controllerLock_);
    installFormFolderName_ = form.folderName;
    if (currentState_ < UISTATE_RUNNING_INSTALL_INIT && !form.folderName.empty())
        requestedState_ = UISTATE_RUNNING_INSTALL_INIT;
}

void GuiController::Update() {
    // A request never leaves the error screen (only a quit does) nor the final shutdown.
    if (requestedState_ != currentState_ && currentState_ != UISTATE_RUNNING_ERROR &&
        currentState_ != UISTATE_SHUTDOWN)
        SetUiState(requestedState_);
    const uint32_t now = Now();
    const bool quit = quit_.load();
    const bool error = HasError();
    const bool finished = finished_.load();
    switch (currentState_) {
        case UISTATE_RUNNING_INVISIBLE:
            // Error is tested before finished, so a run with both flags set shows its error
            // instead of closing. While an elevation restart is pending the window stays hidden
            // whatever the delay, but the queue is still drained below.
            if (error)
                SetUiState(UISTATE_RUNNING_ERROR);
            else if (finished)
                SetUiState(UISTATE_SHUTDOWN);
            else if (elevationRestartPending_.load())
                break;
            else if (now - startTime_ >= invisibleDelay_)
                SetUiState(UISTATE_RUNNING_BOOTSTRAP);
            break;
        case UISTATE_RUNNING_BOOTSTRAP:
            // A quit closes this screen only after kBootstrapQuitDelay, counted from the latest
            // request; until then an error or the end of the run still takes effect.
            if (quit && now - quitTime_.load() >= kBootstrapQuitDelay)
                SetUiState(UISTATE_SHUTDOWN);
            else if (error)
                SetUiState(UISTATE_RUNNING_ERROR);
            else if (finished)
                SetUiState(UISTATE_SHUTDOWN);
            break;
        case UISTATE_RUNNING_INTERSTITIAL:
        case UISTATE_RUNNING_INSTALL_INIT:
            // The finished flag is not tested here, so these screens stay up after the work has
            // ended.
            if (quit)
                SetUiState(UISTATE_SHUTDOWN);
            else if (error)
                SetUiState(UISTATE_RUNNING_ERROR);
            break;
        case UISTATE_RUNNING_INSTALL_PROGRESS:
            if (quit)
                SetUiState(UISTATE_SHUTDOWN);
            else if (error)
                SetUiState(UISTATE_RUNNING_ERROR);
            else if (finished)
                SetUiState(UISTATE_SHUTDOWN);
            break;
        case UISTATE_RUNNING_ERROR:
            if (quit) SetUiState(UISTATE_SHUTDOWN);
            break;
        case UISTATE_SHUTDOWN:
            OnShutdown();
            break;
        default:
            break;
    }
    DrainQueue();
}

void GuiController::SetUiState(int32_t state) {
    if (state == currentState_) return;
    HLVN_LOG(Log(), 2) << "UI State changed to: " << UiStateName(state);
    // Both are set, so an older request cannot pull the next tick back to another state.
    currentState_ = requestedState_ = state;
    switch (state) {
        case UISTATE_RUNNING_BOOTSTRAP:
            SetActiveScreen("bootstrap");
            break;
        case UISTATE_RUNNING_INTERSTITIAL:
            SetActiveScreen("interstitial");
            break;
        case UISTATE_RUNNING_INSTALL_INIT:
            SetActiveScreen("splash");
            break;
        case UISTATE_RUNNING_INSTALL_PROGRESS:
            // Reset before the screen goes up, so that it does not open with progress left from
            // the bootstrap screen.
            progress_.store(0.0f);
            zone_.store(ZONE_VERSIONCHECK);
            SetActiveScreen("install");
            break;
        case UISTATE_RUNNING_ERROR:
            ShowErrorScreen();
            break;
        default:
            break;
    }
    ReportPageView();
}

// SetUiState returns early for a state that is already current, so repeated ticks do not repeat a
// report. The interstitial sends two reports in conversion mode and one otherwise.
void GuiController::ReportPageView() {
    switch (currentState_) {
        case UISTATE_RUNNING_INTERSTITIAL:
            if (bootstrap_->IsConversionMode())
                ReportInstallReport("install-conversion-interstitial", kNoAgentVersion,
                                    kNoAgentVersion);
            ReportInstallReport("install-hlvn", kNoAgentVersion, kNoAgentVersion);
            break;
        case UISTATE_RUNNING_INSTALL_INIT:
            ReportInstallReport("install-landing", bootstrap_->GetInstalledAgentVersion(1),
                                bootstrap_->GetInstalledAgentVersion(2));
            break;
        case UISTATE_RUNNING_INSTALL_PROGRESS:
            ReportInstallReport("install-hlvn", kNoAgentVersion, kNoAgentVersion);
            break;
        case UISTATE_RUNNING_ERROR:
            ReportErrorString(0, GetError().codeText, "");
            break;
        case UISTATE_SHUTDOWN:
            ReportSessionStop();
            break;
        default:
            break;
    }
}

// Loads a screen once and keeps it in screens_, which owns it. A failed load is cached as an
// EmptyScreen, so it is not tried again. The lock is held during loadScreen and bindActions, so
// neither may call GetScreen, which would lock the same mutex twice.
IScreen* GuiController::GetScreen(const std::string& name) {
    std::lock_guard<std::mutex> lock(ScreenCacheLock());
    if (auto it = screens_.find(name); it != screens_.end()) return it->second.get();
    std::unique_ptr<IScreen> screen = parts_.loadScreen ? parts_.loadScreen(name) : nullptr;
    if (!screen) screen = std::make_unique<EmptyScreen>();
    IScreen* loaded = screen.get();
    screens_.emplace(name, std::move(screen));
    if (parts_.bindActions) parts_.bindActions(name, *loaded);
    return loaded;
}

void GuiController::SetActiveScreen(const std::string& name) {
    IScreen* screen = GetScreen(name);
    const bool velmora = bootstrap_->IsVelmoraTool();
    if (name == "splash" || name == "install") {
        SetVisibleIfPresent(*screen, "install_logo", !velmora);
        SetVisibleIfPresent(*screen, "install_header", velmora);
    }
    if (name == "splash") {
        constexpr std::string_view kSpace = "game_required_space_description";
        // This can only hide the description: one that the screen has already hidden stays hidden.
        if (screen->HasWidget(kSpace))
            screen->SetVisible(kSpace,
                               screen->IsVisible(kSpace) && !velmora && bootstrap_->IsSetupMode());
        const bool korean = IsKoreanLocale(bootstrap_->GetLocale());
        SetVisibleIfPresent(*screen, "uninstall_instructions_header", korean);
        SetVisibleIfPresent(*screen, "uninstall_instructions_border", korean);
        SetVisibleIfPresent(*screen, "uninstall_instructions_description", korean);
        if (korean)
            screen->SetText("uninstall_instructions_description", Tr("Uninstall_Description_Win"));
    }
    SetVisibleIfPresent(*screen, "mac_close_button", false);
    SetVisibleIfPresent(*screen, "mac_minimize_button", false);
    activeScreenName_ = name;
    activeScreen_ = screen;
    repaintNeeded_ = true;
    HLVN_LOG(Log(), 2) << "Active screen changed: " << name;
    FitWindowToScreen();
}

void GuiController::RequestQuit() {
    HLVN_LOG(Log(), 1) << "The user has asked bootstrapper to quit";
    // The time is stored before the flag, so a tick that sees quit_ set also finds a request time.
    quitTime_.store(Now());
    quit_.exchange(true);
}

void GuiController::OnShutdown() {
    // Asked again on each shutdown tick. Close has to wait for IsRunning to turn false, because
    // until then the thread may still call into this controller.
    bootstrap_->RequestExit();
    if (bootstrap_->IsRunning()) return;
    HLVN_LOG(Log(), 1) << "Bootstrapper is now ready to shutdown";
    Close();
}

void GuiController::ShowErrorScreen() {
    // With a message box no error screen is set; the state is already UISTATE_RUNNING_ERROR, which
    // Update leaves once it sees quit_.
    if (GetError().messageBox) {
        ShowMessageBox();
        Quit();
        return;
    }
    SetActiveScreen("error");
}

void GuiController::DrainQueue() {
    // The batch leaves the queue before it runs, so a task posted by a running task waits for the
    // next drain. drainBuffer_ must be empty at each swap, or old tasks would go back into the
    // queue.
    uiTasks_.Swap(drainBuffer_);
    for (std::function<void()>& task : drainBuffer_)
        if (task) task();
    if (!drainBuffer_.empty()) drainBuffer_.clear();
    RefreshStatus();
    RefreshInstallProgress();
}

void GuiController::RefreshStatus() {
    // Closing takes priority over the wait text, and that over the zone text. A zone without a
    // case keeps the last text.
    if (quit_.load()) {
        statusText_ = Tr("Close_Waiting");
        return;
    }
    if (registerWait_.load()) {
        statusText_ = Tr("Updating_Wait");
        return;
    }
    switch (zone_.load()) {
        case ZONE_NONE:
        case ZONE_INSTALLCLIENT_DISC_START:
        case ZONE_INSTALLCLIENT_WEB_START:
            statusText_.clear();
            break;
        case ZONE_VERSIONCHECK:
            statusText_ = Tr("Checking_Version");
            break;
        case ZONE_REPLACESETUP:
            statusText_ = Tr("Downloading_Setup");
            break;
        case ZONE_INSTALLAGENT:
        case ZONE_UPDATEAGENT:
            statusText_ = Tr("Updating_Agent");
            break;
        case ZONE_UPDATECLIENT:
        case ZONE_UPDATECLIENT_DISC:
        case ZONE_UPDATECLIENT_WEB:
            statusText_ = Tr("Updating_Client");
            break;
        case ZONE_INSTALLCLIENT_DISC:
        case ZONE_INSTALLCLIENT_WEB:
            statusText_ = Tr("Installing_Client");
            break;
        case ZONE_DONE:
            statusText_ = Tr("Launching_Client");
            break;
        default:
            break;
    }
}

void GuiController::RefreshInstallProgress() {
    // The tick does not wait for the lock: if it is taken, the refresh is skipped and
    // repaintNeeded_ stays set for a later tick. The mutex is held through RefreshError and
    // Repaint, so these must not call ShowInstallForm.
    std::unique_lock<std::mutex> lock(controllerLock_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Chosen by screen name, not state, so the bar keeps moving when an error came up as a message
    // box over this screen.
    if (activeScreenName_ == "bootstrap") {
        RefreshProgress();
    } else if (currentState_ == UISTATE_RUNNING_ERROR) {
        RefreshError();
    } else if (currentState_ == UISTATE_RUNNING_INSTALL_PROGRESS && activeScreen_) {
        IScreen& screen = *activeScreen_;
        const float progress = progress_.load();
        NoteChange(screen.SetPercent("install_progress", static_cast<double>(progress)));
        if (zone_.load() == ZONE_DONE) {
            NoteChange(screen.SetText("install_zone_text", ""));
            NoteChange(screen.SetVisible("install_progress", false));
            NoteChange(screen.SetText("install_progress_text", Tr("Launching_Client")));
        } else {
            NoteChange(screen.SetText("install_zone_text", statusText_));
            // Cut, not rounded: 0.999 shows as 99.
            const int percent = static_cast<int>(progress * 100.0f);
            NoteChange(screen.SetText("install_progress_text",
                                      FormatPercentText(Tr("Installing_App"), percent)));
        }
    }
    // The frame is drawn again only when something on it changed; an unchanged frame would
    // come out the same.
    if (repaintNeeded_) {
        // Cleared before Repaint, so a change noted while painting still brings another frame.
        repaintNeeded_ = false;
        Repaint();
    }
}

void GuiController::RefreshProgress() {
    if (!activeScreen_) return;
    const uint32_t now = Now();
    if (!statusRefreshed_ || now - lastStatusRefresh_ >= kStatusRefreshInterval) {
        // Works on a copy, so the dots do not pile up in statusText_. At 1700 the text gets 1700 /
        // 500 = 3 dots, and at 2000 it gets 4 % 4 = 0. The bar below is not held to the interval.
        std::string text = statusText_;
        text.append((now / kDotCycle) % 4, '.');
        NoteChange(activeScreen_->SetText("bootstrap_text", text));
        lastStatusRefresh_ = now;
        statusRefreshed_ = true;
    }
    NoteChange(
        activeScreen_->SetPercent("bootstrap_progress", static_cast<double>(progress_.load())));
}

}  // namespace Bootstrapper
