/*
 * Runs the setup's one window, from its creation to the exit code. Run starts the work thread and
 * repeats PumpOnce, which sleeps for as long as NextWaitMs allows, hands the input to the active
 * screen's widgets and then calls the controller's Update. The controller reaches the window
 * through the overrides here, while the work side's setters store a change and wake the loop.
 * Install forms come in through ShowInstallForm, may wait for the interstitial screen and then
 * fill the "splash" widgets under ControllerLock(). The user's answers go out through
 * InstallChoices.
 */
#include "app/setup_window.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "bootstrapper/bootstrap_log.h"
#include "bootstrapper/byte_size.h"
#include "bootstrapper/error_tables.h"
#include "bootstrapper/settings.h"
#include "bootstrapper/setup_events.h"
#include "bootstrapper/string_table.h"
#include "core/file/file.h"
#include "core/hash/fnv.h"
#include "core/string/format.h"
#include "core/string/path.h"
#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"
#include "platform/png/png_write.h"
#include "ui/text_draw.h"
#include "url/open_url_with_shell.h"
#include "widgets/screen_builder.h"

namespace Bootstrapper {
namespace {

using bootstrap_log::Log;

constexpr uint32_t kBootstrapTick = 100;  // the status line's refresh
constexpr uint32_t kDotCycle = 500;       // its dots
constexpr uint32_t kShutdownTick = 10;    // while the work thread winds down
// Bounds ResolveText, so that map entries which name each other in a circle still come to an end.
constexpr int kResolveDepth = 8;
// The longest joined install path in characters; the buffer in ChooseFolder has one more for the
// terminating null.
constexpr size_t kPathLimit = 260;

// The number of the last "NN-screen.png" in the folder, 0 when there is none.
int HighestScreenshotNumber(const std::string& dir) {
    int highest = 0;
    platform::Files().ListDirectory(dir.c_str(), [&highest](const char* name, bool folder) {
        int number = 0;
        int used = 0;
        // sscanf returns 1 as soon as the digits are read, even when no dash follows. %n is stored
        // only after the dash has matched, so used > 0 tells "12-a.png" from "12a.png". Whatever
        // follows the dash is not looked at, so "12-notes.txt" counts as 12 too.
        if (!folder && std::sscanf(name, "%d-%n", &number, &used) == 1 && used > 0)
            highest = std::max(highest, number);
        return true;
    });
    return highest;
}

uint32_t Hash(std::string_view text) {
    return Zelvarn::Fnv1a32(text.data(), text.size());
}

// The folder part of a path: without its last component (either separator).
std::string FolderPart(const std::string& path) {
    // "/games/Halvane" gives "/games", "/games" gives "/", and "/" gives itself again. The root
    // keeps its separator because an empty result means that there is no folder part at all.
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return "";
    return path.substr(0, cut == 0 ? 1 : cut);
}

// The locale goes into URLs without escaping, so anything but four ASCII letters is refused. The
// test spells out the letter ranges and so does not depend on the C locale.
bool IsFourLetterTag(const std::string& locale) {
    if (locale.size() != 4) return false;
    return std::all_of(locale.begin(), locale.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The free bytes of the folder's volume: the nearest folder that exists answers.
uint64_t DiskFreeBytes(std::string folder) {
    // An install folder often does not exist yet, so the walk goes up: "/games/Halvane", then
    // "/games", then "/". Kind 2 is taken as a folder, as in ChooseFolder.
    while (!folder.empty()) {
        if (Zelvarn::File::GetKind(folder.c_str()) == 2)
            return Zelvarn::File::GetFreeSpace(folder.c_str());
        std::string up = FolderPart(folder);
        // The root is its own parent; without this test the loop would not end there.
        if (up == folder) break;
        folder = up;
    }
    // A path with no existing folder in it counts as no free space.
    return 0;
}

// The string table's entry is itself the format, so each translation must take exactly two
// strings, the required size first and the free size second.
std::string SpaceText(uint64_t required, uint64_t available) {
    const std::string format = Tr("Install_Space_Requirements");
    const std::string a = FormatByteSize(required), b = FormatByteSize(available);
    char buffer[1024];
    Zelvarn::String::Format(sizeof buffer, buffer, format.c_str(), a.c_str(), b.c_str());
    return buffer;
}

}  // namespace

// Codes outside the table, such as 802 or -5, fall to 3: ValidateInstallForm still disables the
// install button for them but shows no notice and sets no flag.
int InstallFormSeverity(int32_t errorCode) {
    switch (errorCode) {
        case 0: return 0;
        case 801: return 1;
        case 800: case 804: case 805: case 806: case 808: return 2;
        default: return 3;
    }
}

// Each side is treated on its own, and a side that does not grow keeps its coordinate. From 408 x
// 108 at (712, 301) to 738 x 468, y becomes 301 - 360 * 0.5 = 121 and x becomes 712 - 330 * 0.5 =
// 547. Results below 0 are raised to 0, so the title area stays reachable. Only a growing width
// sets move.
WindowPlacement PlaceGrownWindow(platform::gfx::Rect current, int wantedWidth, int wantedHeight) {
    WindowPlacement place{current.x, current.y, false};
    if (wantedHeight > current.h)
        place.y = std::max(0, platform::gfx::TruncateToInt(current.y - (wantedHeight - current.h) * 0.5));
    if (wantedWidth > current.w) {
        place.x = std::max(0, platform::gfx::TruncateToInt(current.x - (wantedWidth - current.w) * 0.5));
        place.move = true;
    }
    return place;
}

// On a 1920 x 1080 screen a 496 x 176 window gets (1424 / 2, 904 / 3) = (712, 301). On a screen
// 400 wide, x would be -48 and becomes 50.
platform::window::Point InitialWindowPosition(platform::window::Point screen, int width, int height) {
    int x = (screen.x - width) / 2;
    int y = (screen.y - height) / 3;
    if (x < 0) x = 50;
    if (y < 0) y = 50;
    return {x, y};
}

// The holder is the first base, so windowParts is filled before the controller's parts are read
// from it. The lambdas keep this and use members that are not initialised yet at that point, so
// they must not be called before this constructor has finished.
SetupWindow::SetupWindow(SetupWindowParts parts)
    : WindowPartsHolder(std::move(parts)),
      GuiController(GuiControllerParts{
          windowParts.makeBootstrap,
          [this](const std::string& name) { return LoadScreenView(name); },
          [this](const std::string& name, IScreen& screen) { BindActions(name, screen); },
          [this] { return windowParts.backend->NowMs(); }}) {
    // The invisible phase in NextWaitMs is counted from here, on the same backend clock that the
    // controller gets.
    startTime_ = windowParts.backend->NowMs();
}

// The work is released while the overrides and members of this class still exist. Once this body
// has ended and the members are gone, a virtual call would reach the base's version.
SetupWindow::~SetupWindow() { ReleaseWork(); }

// With no dialogs given, the current ones are looked up at each call, so a later change of them
// takes effect.
platform::dialogs::Dialogs& SetupWindow::dialogs() {
    return windowParts.dialogs ? *windowParts.dialogs : platform::dialogs::CurrentDialogs();
}

void SetupWindow::Wake() {
    windowParts.backend->Wake();
}

// Here and in the setters below the controller's state changes first and the wake comes second.
// The other way round, the loop could wake, find nothing new and go back to sleep.
void SetupWindow::SetProgress(int32_t zone, float fraction) {
    GuiController::SetProgress(zone, fraction);
    Wake();
}
void SetupWindow::SetFinished() {
    GuiController::SetFinished();
    Wake();
}
void SetupWindow::SetElevationRestartPending() {
    GuiController::SetElevationRestartPending();
    Wake();
}
void SetupWindow::SetRegisterWait(bool waiting) {
    GuiController::SetRegisterWait(waiting);
    Wake();
}
void SetupWindow::SetError(const ControllerError& error) {
    GuiController::SetError(error);
    Wake();
}
void SetupWindow::PostUiTask(std::function<void()> task) {
    GuiController::PostUiTask(std::move(task));
    Wake();
}

// Text in braces is a key. The resource map is asked first and its value may be a key again; a key
// that is not in the map goes to the string table. If the map turns "{A}" into "{B}" and has no B,
// the result is Tr("B"). Text without braces comes back unchanged.
std::string SetupWindow::ResolveText(const std::string& text) const {
    std::string current = text;
    for (int depth = 0; depth < kResolveDepth; ++depth) {
        // "{}" holds no key and is returned as it is.
        if (current.size() <= 2 || current.front() != '{' || current.back() != '}') return current;
        const std::string key = current.substr(1, current.size() - 2);
        const auto& map = Settings::Get().resourceMap;
        auto found = map.find(key);
        if (found == map.end()) return Tr(key);
        current = found->second;
    }
    // Reached after eight replacements, with whatever text the last one gave.
    return current;
}

// The loader gets ResolveText, so a screen's resource can hold keys in braces where its texts go.
std::unique_ptr<IScreen> SetupWindow::LoadScreenView(const std::string& name) {
    return std::make_unique<ScreenView>(
        ui::LoadScreen(name, [this](const std::string& text) { return ResolveText(text); }));
}

// The kind of widget and its action must match together: "exit" on a link, or an unknown action,
// binds nothing. The handlers keep a plain this, so a screen must not be used after its window is
// gone.
void SetupWindow::BindActions(const std::string&, IScreen& screen) {
    auto* view = dynamic_cast<ScreenView*>(&screen);
    if (!view) return;
    for (const auto& widget : view->widgets().widgets()) {
        if (widget->action.empty()) continue;
        const uint32_t action = Hash(widget->action);
        if (auto* button = dynamic_cast<ui::Button*>(widget.get())) {
            if (action == Hash("exit")) button->clickAction = [this] { Quit(); };
            else if (action == Hash("minimize")) button->clickAction = [this] { MinimizeWindow(); };
            else if (action == Hash("install")) button->clickAction = [this] { OnInstall(); };
            else if (action == Hash("interstitial_continue"))
                button->clickAction = [this] { OnInterstitialContinue(); };
        } else if (auto* frame = dynamic_cast<ui::Frame*>(widget.get())) {
            if (action == Hash("drag"))
                frame->dragAction = [this](float x, float y) { DragWindow(x, y); };
        } else if (auto* link = dynamic_cast<ui::Link*>(widget.get())) {
            if (action == Hash("change_hlvn")) link->linkAction = [this] { OnChangeInstallFolder(); };
            else if (action == Hash("click_error_link")) link->linkAction = [this] { OnErrorLink(); };
            else if (action == Hash("help")) link->linkAction = [this] { OnHelpLink(); };
        }
    }
}

// The screen need not be the active one, which lets an install form fill "splash" before it is
// shown. The result is null when there is no such view, and callers have to check it.
ui::WidgetScreen* SetupWindow::Widgets(const std::string& name) {
    auto* view = dynamic_cast<ScreenView*>(GetScreen(name));
    return view ? &view->widgets() : nullptr;
}

ui::WidgetScreen* SetupWindow::ActiveWidgets() {
    auto* view = dynamic_cast<ScreenView*>(GetActiveScreen());
    return view ? &view->widgets() : nullptr;
}

std::string SetupWindow::Title() const {
    return ResolveText(const_cast<SetupWindow*>(this)->Work().IsSetupMode() ? "{WindowTitle_Setup}"
                                                                             : "{WindowTitle_Launcher}");
}

int SetupWindow::Run() {
    // Without a window the work thread is not started, so there is nothing to wind down before
    // returning 1.
    if (!CreateMainWindow()) {
        HLVN_LOG(Log(), 4) << "Window creation failed";
        dialogs().ShowMessage("Error!", "Window creation failed");
        return 1;
    }
    OnCreate();
    // A thread that fails to start is only logged; the loop still runs and the user can close the
    // window.
    if (!StartBootstrapThread()) HLVN_LOG(Log(), 4) << "The Bootstrapper thread did not start";
    while (!loopDone_) PumpOnce();
    return exitCode_;
}

// The size is provisional, as FitWindowToScreen replaces it with the active screen's. Paint draws
// nothing until created_ is true.
bool SetupWindow::CreateMainWindow() {
    platform::window::Backend& window = backend();
    const auto at = InitialWindowPosition(window.ScreenSize(), kInitialWidth, kInitialHeight);
    created_ = window.Create(Title(), at.x, at.y, kInitialWidth, kInitialHeight);
    return created_;
}

// Comes before the first turn of the loop, so that the first frame is already drawn with the
// locale's font. An empty face leaves the default in place.
void SetupWindow::OnCreate() {
    ui::RegisterEmbeddedFont();
    const std::string face = ui::ChooseLocaleFontFace(Work().GetLocale());
    if (!face.empty()) ui::SetDefaultFace(face);
}

int SetupWindow::NextWaitMs() {
    const uint32_t now = backend().NowMs();
    switch (GetUiState()) {
        case UISTATE_RUNNING_INVISIBLE: {
            // The clock brings nothing new here, so the loop sleeps until it is woken.
            if (IsElevationRestartPending()) return -1;
            // Unsigned subtraction keeps the right distance even when the millisecond counter
            // wraps around.
            const uint32_t passed = now - startTime_;
            const uint32_t delay = GetInvisibleDelay();
            return passed >= delay ? 0 : static_cast<int>(delay - passed);
        }
        case UISTATE_RUNNING_BOOTSTRAP: {
            // The status line's dots change every 500 ms; a quit waits out its second.
            if (IsQuitRequested()) return static_cast<int>(kBootstrapTick);
            // Waits for the next multiple of 500 and not a fixed 500, so other wake-ups do not
            // shift the dots: at 1234 the wait is 266, up to 1500. The result lies between 1 and
            // 500, so this state does not spin on a zero wait.
            return static_cast<int>(kDotCycle - now % kDotCycle);
        }
        case UISTATE_SHUTDOWN:
            return static_cast<int>(kShutdownTick);
        default:
            return -1;
    }
}

void SetupWindow::PumpOnce(int maxWaitMs) {
    if (loopDone_) return;
    int wait = NextWaitMs();
    // The caller's limit also replaces an endless wait; with 0 the turn takes what is already
    // queued and returns.
    if (maxWaitMs >= 0 && (wait < 0 || wait > maxWaitMs)) wait = maxWaitMs;
    for (const platform::window::Event& event : backend().Wait(wait)) {
        HandleEvent(event);
        // An event may have closed the window. Its backend window is destroyed by then, so neither
        // the remaining events nor Update may use it.
        if (loopDone_) return;
    }
    Update();
}

// Without an active screen the mouse events have no receiver, but the return key, the close
// request and expose are still handled. The widgets report whether their look changed, and only
// then is a new frame asked for.
void SetupWindow::HandleEvent(const platform::window::Event& event) {
    using platform::window::EventKind;
    ui::WidgetScreen* screen = ActiveWidgets();
    const float x = static_cast<float>(event.x), y = static_cast<float>(event.y);
    switch (event.kind) {
        case EventKind::kMouseDown:
            // DragWindow needs the pressed point in window coordinates, so it is kept even when no
            // widget takes the press.
            press_ = {event.x, event.y};
            if (screen && screen->MouseDown(x, y)) Invalidate();
            break;
        case EventKind::kMouseUp:
            if (screen && screen->ReleaseCapturedWidget(x, y)) Invalidate();
            break;
        case EventKind::kMouseMove:
            if (screen && screen->MouseMove(x, y)) Invalidate();
            break;
        case EventKind::kMouseLeave:
            if (screen && screen->LeaveHoveredWidget()) Invalidate();
            break;
        case EventKind::kCaptureLost:
            if (screen) screen->CaptureLost();
            break;
        case EventKind::kKeyReturn:
            OnEnterKey();
            break;
        case EventKind::kCloseRequest:
            RequestQuit();
            break;
        case EventKind::kExpose:
            Invalidate();
            break;
    }
}

// Return acts as the main button of the screen: it quits on "error" and installs on "splash",
// unless the install button is disabled. Other screens ignore it.
void SetupWindow::OnEnterKey() {
    const std::string& name = GetActiveScreenName();
    if (name == "error") {
        Quit();
    } else if (name == "splash") {
        ui::WidgetScreen* screen = ActiveWidgets();
        auto* button = screen ? screen->FindAs<ui::Button>("install_button") : nullptr;
        if (button && button->state == ui::kButtonDisabled) return;
        OnInstall();
    }
}

void SetupWindow::OnInstall() {
    bool checked = false;
    if (ui::WidgetScreen* splash = Widgets("splash"))
        if (auto* box = splash->FindAs<ui::Checkbox>("hlvn_shortcut_checkbox")) checked = box->checked;
    // The function may be empty, or may return null while nobody takes the choices; the
    // confirmation is then logged and dropped.
    InstallChoices* choices = windowParts.installChoices ? windowParts.installChoices() : nullptr;
    HLVN_LOG(Log(), 2) << "Install confirmed (shortcut " << (checked ? "on" : "off") << ")";
    if (!choices) return;
    // The option goes first, so that it is already known when the confirmation arrives.
    choices->SetShortcutOption(checked);
    choices->ConfirmInstall();
}

// The label is not changed here. The folder goes to the install context, and the text follows when
// a new form comes in through ShowInstallForm.
void SetupWindow::OnChangeInstallFolder() {
    std::string folder;
    {
        // Held only while the label is read. A picker can stay open for minutes, and everything
        // else that needs the lock would wait as long.
        std::lock_guard<std::mutex> lock(ControllerLock());
        if (ui::WidgetScreen* splash = Widgets("splash"))
            if (auto* location = splash->FindAs<ui::Label>("hlvn_install_location"))
                folder = location->text;
    }
    if (!ChooseFolder(folder, GetInstallFormFolderName())) return;
    InstallChoices* choices = windowParts.installChoices ? windowParts.installChoices() : nullptr;
    if (choices && choices->HasInstallContext()) choices->SetInstallFolder(folder);
}

void SetupWindow::ShowInstallForm(const InstallFormInfo& form) {
    if (Settings::Get().hasInterstitialScreen && !interstitialDone_) {
        std::lock_guard<std::mutex> lock(ControllerLock());
        // The form is copied into the closure, since the reference is gone by the time the user
        // continues. A newer form replaces a waiting one, so the last one counts.
        pendingInstallForm_ = [this, form] { ApplyInstallForm(form); };
        // Relies on the order of the UI states: a screen at or past the interstitial is not sent
        // back to it.
        if (GetUiState() < UISTATE_RUNNING_INTERSTITIAL) SetRequestedUiState(UISTATE_RUNNING_INTERSTITIAL);
        return;
    }
    ApplyInstallForm(form);
}

void SetupWindow::OnInterstitialContinue() {
    // Set first, so that later forms go straight to ApplyInstallForm. If no form has come yet,
    // nothing is pending and the next one is applied at once.
    interstitialDone_ = true;
    if (pendingInstallForm_) pendingInstallForm_();
}

// The base's version is called by its qualified name; a plain call would come back to the override
// in this class, which calls this method.
void SetupWindow::ApplyInstallForm(const InstallFormInfo& form) {
    // The folder name and the options screen's request.
    GuiController::ShowInstallForm(form);
    // A std::mutex cannot be locked twice by one thread, so nothing called from here to the end,
    // Invalidate included, may take ControllerLock() itself.
    std::lock_guard<std::mutex> lock(ControllerLock());
    if (ui::WidgetScreen* splash = Widgets("splash"))
        RefreshInstallForm(*splash, Work().IsSetupMode(), form);
    Invalidate();
}

// A widget that the screen does not have is skipped. The label shows shownLocation, while the free
// space is measured for installFolder.
void SetupWindow::RefreshInstallForm(ui::WidgetScreen& screen, bool setupMode,
                                     const InstallFormInfo& form) {
    if (auto* location = screen.FindAs<ui::Label>("hlvn_install_location"))
        location->text = form.shownLocation;
    if (auto* space = screen.FindAs<ui::Label>("hlvn_install_space"))
        space->text = SpaceText(form.requiredSpace, windowParts.freeBytes
                                                        ? windowParts.freeBytes(form.installFolder)
                                                        : DiskFreeBytes(form.installFolder));
    ValidateInstallForm(screen, form.errorCode, setupMode);
}

// Turns the error code into what the user sees. Severities 1 and 2 show a notice and flag the
// space or the location line; 3 just disables the button.
void SetupWindow::ValidateInstallForm(ui::WidgetScreen& screen, int32_t errorCode, bool setupMode) {
    const int severity = InstallFormSeverity(errorCode);
    auto* notice = screen.FindAs<ui::Label>("install_form_error");
    if (notice) {
        // For severities 0 and 3 the notice is hidden and keeps its old text.
        if (severity == 1) notice->text = Tr("Notice_InsufficientSpace");
        else if (severity == 2)
            notice->text = Tr(errorCode == 808 ? "Notice_InvalidFolderName" : "Notice_InvalidInstallFolder");
        notice->visible = severity == 1 || severity == 2;
    }
    if (auto* space = screen.FindAs<ui::Status>("hlvn_install_space")) space->flagged = severity == 1;
    if (auto* location = screen.FindAs<ui::Status>("hlvn_install_location"))
        location->flagged = severity == 2;
    if (ui::Layer* description = screen.Find("game_required_space_description"))
        description->visible =
            !Work().IsVelmoraTool() && severity == 0 && setupMode && !Work().IsConversionMode();
    if (auto* button = screen.FindAs<ui::Button>("install_button")) {
        // Only a disabled button goes back to up. One that is hovered or pressed keeps its state,
        // so a repeated valid form does not make it flicker under the cursor.
        if (severity != 0) button->state = ui::kButtonDisabled;
        else if (button->state == ui::kButtonDisabled) button->state = ui::kButtonUp;
    }
}

std::string SetupWindow::HelpLinkUrl(const std::string& host, const std::string& locale) {
    if (!IsFourLetterTag(locale) || host.empty()) return "";
    return "https://" + host + "/App/" + locale + "/setup/app";
}

void SetupWindow::OnHelpLink() {
    const std::string url = HelpLinkUrl(Settings::Get().helpLinkHost, Work().GetLocale());
    if (!url.empty()) Zelvarn::URL::OpenURLWithShell(url.c_str());
}

// The click is reported even when there is nothing to open. Opening needs both an error code and a
// URL, and RefreshError leaves the URL empty for a locale that does not fit.
void SetupWindow::OnErrorLink() {
    ui::WidgetScreen* error = Widgets("error");
    auto* link = error ? error->FindAs<ui::Link>("error_link") : nullptr;
    if (!link) return;
    const std::string code = GetError().codeText;
    ReportErrorString(1, code, "");
    if (!code.empty() && !link->url.empty()) Zelvarn::URL::OpenURLWithShell(link->url.c_str());
}

void SetupWindow::RefreshError() {
    const ControllerError error = GetError();
    // The code alone decides: the same code with another message leaves the screen as it was. The
    // shown code starts out empty, so an error without a code is not filled in either.
    if (error.codeText == shownErrorCode_) return;
    if (ui::WidgetScreen* screen = Widgets("error")) {
        if (auto* text = screen->FindAs<ui::Label>("error_text")) text->text = error.message;
        if (auto* link = screen->FindAs<ui::Link>("error_link")) {
            const std::string label = Tr("Error_Link_Label");
            char buffer[1024];
            Zelvarn::String::Format(sizeof buffer, buffer, "%s: %s", label.c_str(),
                                    error.codeText.c_str());
            link->text = buffer;
            const std::string locale = Work().GetLocale();
            link->url = IsFourLetterTag(locale) ? ErrorHelpUrl(locale, error.codeText) : "";
        }
    }
    shownErrorCode_ = error.codeText;
    NoteChange(true);
}

// The first widget of a screen sets the window's size, so a screen's background has to come first
// in its resource.
void SetupWindow::FitWindowToScreen() {
    ui::WidgetScreen* screen = ActiveWidgets();
    if (!screen || screen->widgets().empty()) return;
    const ui::RectF& wanted = screen->widgets().front()->bounds;
    const int width = platform::gfx::TruncateToInt(wanted.w);
    const int height = platform::gfx::TruncateToInt(wanted.h);
    // The bounds come from a resource. Sizes that are not positive, or that a bitmap may not have,
    // leave the window as it is.
    if (width <= 0 || height <= 0 || !platform::gfx::Bitmap::SizeAllowed(width, height)) return;
    const WindowPlacement place = PlaceGrownWindow(backend().GetRect(), width, height);
    backend().MoveResize(place.x, place.y, width, height, place.move);
}

// On entry folder is the whole present path, and the picker starts in its parent. On success it
// becomes the chosen folder joined with folderName. A cancelled first picker leaves it unchanged,
// but once that picker was unavailable it is cleared, so a cancelled older one leaves "".
bool SetupWindow::ChooseFolder(std::string& folder, const std::string& folderName) {
    std::string start = FolderPart(folder);
    if (start.size() > kPathLimit) start.clear();
    const std::string title = Tr("WindowTitle_Choose_Folder");
    std::string chosen;
    auto join = [&](const std::string& path) {
        char joined[kPathLimit + 1];
        if (!Zelvarn::String::JoinPath(joined, sizeof joined, path.c_str(), folderName.c_str()))
            return false;
        // Assigned only after the join has fitted; a path that is too long leaves folder as it
        // was.
        folder = joined;
        return true;
    };
    switch (dialogs().PickFolder(start, title, Tr("Btn_SelectFolder"), chosen)) {
        case platform::dialogs::PickResult::kChosen:
            // The picker may return something that is not an existing folder, such as a new name;
            // its parent is taken then.
            if (Zelvarn::File::GetKind(chosen.c_str()) != 2) chosen = FolderPart(chosen);
            return !chosen.empty() && join(chosen);
        case platform::dialogs::PickResult::kCancelled:
            return false;
        case platform::dialogs::PickResult::kUnavailable:
            break;
    }
    folder.clear();
    if (dialogs().PickFolderLegacy(start, title, chosen) != platform::dialogs::PickResult::kChosen)
        return false;
    return join(chosen);
}

void SetupWindow::Repaint() {
    if (GetActiveScreen()) Paint();
}

void SetupWindow::Paint() {
    if (!created_) return;
    const platform::gfx::Rect rect = backend().GetRect();
    if (rect.w <= 0 || rect.h <= 0) return;
    // The bitmap is kept between frames and made anew only when the window's size has changed, so
    // it has to be cleared before each drawing.
    if (offscreen_.width() != rect.w || offscreen_.height() != rect.h)
        offscreen_ = platform::gfx::Bitmap(rect.w, rect.h);
    if (offscreen_.empty()) return;
    offscreen_.Clear();
    if (ui::WidgetScreen* screen = ActiveWidgets()) screen->Draw(offscreen_);
    backend().Present(offscreen_);
    // Taken from the same bitmap that was just presented, so the picture matches the window.
    WriteScreenshot();
}

void SetupWindow::WriteScreenshot() {
    const std::string& dir = windowParts.screenshotDir;
    const std::string& name = GetActiveScreenName();
    if (dir.empty() || name.empty() || name == screenshotOf_) return;
    // Noted before the attempt, so a folder that cannot be written costs one warning per screen
    // and not one per frame.
    screenshotOf_ = name;
    char file[64];
    int fd = -1;
    // Other copies of the setup (an elevated or a newer one) may share the folder: the series
    // goes on from its highest number, and the name is taken before the picture is written.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        screenshotCount_ = std::max(screenshotCount_, HighestScreenshotNumber(dir)) + 1;
        std::snprintf(file, sizeof file, "/%02d-%s.png", screenshotCount_, name.c_str());
        // O_EXCL makes the open fail with EEXIST when another process took the name after the
        // listing. The next attempt lists again and moves on; any other error ends the attempts at
        // once.
        fd = platform::SafeOpen((dir + file).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    // The descriptor only claimed the name; WritePng gets the path.
    if (fd >= 0) platform::Files().Close(fd);
    if (fd < 0 || !platform::png::WritePng(dir + file, offscreen_)) {
        // Removes the claimed file, so that no unfinished picture stays in the series.
        if (fd >= 0) platform::Files().Unlink((dir + file).c_str());
        HLVN_LOG(Log(), 3) << "Could not write the screenshot " << dir << file;
    }
}

void SetupWindow::ShowMessageBox() {
    // Hidden first, because the box blocks and would otherwise stand beside a window that no
    // longer reacts.
    backend().Hide();
    const std::string message = GetError().message;
    HLVN_LOG(Log(), 3) << "Showing the error in a message box: " << message;
    dialogs().ShowMessage(Title(), message);
}

// Ends the loop: PumpOnce returns at once from now on, and Run gives back the exit code.
void SetupWindow::Close() {
    loopDone_ = true;
    exitCode_ = 0;
    backend().Destroy();
}

// Asks only; the loop keeps turning until the controller calls Close.
void SetupWindow::Quit() {
    RequestQuit();
}

// The offsets passed in are not used, as they are relative to a window that moves during the drag.
// The screen cursor minus the pressed point is the new corner: cursor (900, 500) and press (100,
// 10) give (800, 490).
void SetupWindow::DragWindow(float, float) {
    const platform::window::Point cursor = backend().CursorPos();
    backend().Move(cursor.x - press_.x, cursor.y - press_.y);
}

void SetupWindow::MinimizeWindow() {
    if (!backend().IsMinimized()) backend().Minimize();
}

}  // namespace Bootstrapper
