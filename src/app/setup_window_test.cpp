/*
 * Runs the setup window on a headless backend with scripted dialogs, work and install choices, and
 * checks what the user would see and what the fakes received. The fixture builds the window from
 * fakes it keeps, so a test can inject events, turn the loop by hand with PumpOnce(0) and read
 * widgets, frames and recorded calls. State changes get up to two turns before the screen is
 * checked. Tests without the fixture cover the placement and URL rules and, on a real clock, the
 * processor time of an idle loop.
 */
#include "app/setup_window.h"

#include <gtest/gtest.h>
#include <time.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bootstrapper/byte_size.h"
#include "platform/resources/resources.h"
#include "ui/images.h"
#include "bootstrapper/error_tables.h"
#include "bootstrapper/settings.h"
#include "bootstrapper/string_table.h"
#include "core/startup/startup.h"
#include "support/setup_events_fake.h"
#include "support/temp_dir.h"
#include "support/url_opener_fake.h"

namespace Bootstrapper {
namespace {

using platform::dialogs::PickResult;
using platform::window::Event;
using platform::window::EventKind;
using platform::window::HeadlessBackend;

// Work that starts no thread: the flag records that the start was asked for, and the tests make
// the work side's calls themselves. The locale is zhCN although the texts are in English, so help
// URLs can be told apart from the language of the string table.
struct FakeWork : IBootstrapWork {
    bool StartThread() override { return started = true; }
    bool IsSetupMode() const override { return setupMode; }
    bool IsConversionMode() const override { return false; }
    bool IsRunning() const override { return false; }
    void RequestExit() override { ++exits; }
    int32_t GetInstalledAgentVersion(int32_t) override { return -1; }
    std::string GetLocale() override { return locale; }
    bool IsVelmoraTool() const override { return false; }
    bool started = false;
    bool setupMode = true;
    int exits = 0;
    std::string locale = "zhCN";
};

// Scripted dialogs: each picker call takes the next answer; boxes are recorded with whether the
// window was showing then.
struct FakeDialogs : platform::dialogs::Dialogs {
    void ShowMessage(const std::string& caption, const std::string& text) override {
        boxes.push_back({caption, text, backend && backend->IsVisible()});
    }
    PickResult PickFolder(const std::string& start, const std::string&, const std::string&,
                          std::string& chosen) override {
        return Next(start, chosen, false);
    }
    PickResult PickFolderLegacy(const std::string& start, const std::string&,
                                std::string& chosen) override {
        return Next(start, chosen, true);
    }
    PickResult Next(const std::string& start, std::string& chosen, bool legacy) {
        // Recorded before the queue is looked at, so a call that has no answer left is seen as
        // well. The prefix tells which of the two pickers was asked.
        starts.push_back((legacy ? "legacy:" : "") + start);
        // An unplanned picker call counts as cancelled and cannot block the test.
        if (picks.empty()) return PickResult::kCancelled;
        auto [result, path] = picks.front();
        picks.pop_front();
        // The path is written for a choice only, so other results leave the caller's string alone.
        if (result == PickResult::kChosen) chosen = path;
        return result;
    }
    struct Box {
        std::string caption, text;
        bool windowVisible;
    };
    std::vector<Box> boxes;
    std::deque<std::pair<PickResult, std::string>> picks;
    std::vector<std::string> starts;
    // Set by Make; the visibility is read at the moment the box is shown, as it may change
    // afterwards.
    platform::window::Backend* backend = nullptr;
};

struct FakeChoices : InstallChoices {
    void SetShortcutOption(bool on) override { shortcut = on; }
    void ConfirmInstall() override { ++confirms; }
    bool HasInstallContext() override { return true; }
    void SetInstallFolder(const std::string& folder) override { folders.push_back(folder); }
    // -1 means that no option was handed over, which differs from an explicit off (0).
    int shortcut = -1;
    int confirms = 0;
    std::vector<std::string> folders;
};

class SetupWindowTest : public ::testing::Test {
  protected:
    // The program's start-up, which loads the string table among the rest.
    static void SetUpTestSuite() { Zelvarn::Startup::Run(); }
    // Selects the language before each test, since the selection outlives a single test.
    void SetUp() override { SelectLocale(kLocaleEnUS); }

    // The window takes ownership of the backend, and backend_ stays valid only as long as window_
    // holds that window. screenshotDir_ is copied here, so a test has to set it before this call.
    SetupWindow& Make(HeadlessBackend::Options options = {}) {
        options.manualClock = true;
        auto backend = std::make_unique<HeadlessBackend>(options);
        backend_ = backend.get();
        dialogs_.backend = backend_;
        SetupWindowParts parts;
        parts.makeBootstrap = [this](IGuiController*) { return work_; };
        parts.backend = std::move(backend);
        parts.dialogs = &dialogs_;
        parts.installChoices = [this] { return &choices_; };
        parts.screenshotDir = screenshotDir_;
        window_ = std::make_unique<SetupWindow>(std::move(parts));
        return *window_;
    }
    // Takes the steps of Run one by one and stops after the first turn, so the test decides when
    // the loop goes on.
    SetupWindow& Started(HeadlessBackend::Options options = {}) {
        SetupWindow& w = Make(options);
        EXPECT_TRUE(w.CreateMainWindow());
        w.OnCreate();
        w.StartBootstrapThread();
        w.PumpOnce(0);
        return w;
    }
    // A click at a widget's centre.
    void Click(const std::string& screen, const std::string& id) {
        ui::Layer* widget = window_->Widgets(screen)->Find(id);
        ASSERT_NE(widget, nullptr) << id;
        const int x = static_cast<int>(widget->bounds.x + widget->bounds.w / 2);
        const int y = static_cast<int>(widget->bounds.y + widget->bounds.h / 2);
        backend_->Inject({EventKind::kMouseDown, x, y});
        backend_->Inject({EventKind::kMouseUp, x, y});
        window_->PumpOnce(0);
    }
    // The form goes in as a posted task, the way other threads hand work to the loop. The first
    // turn runs the task, and the screen it asks for is up after the second at the latest.
    void ShowForm(const InstallFormInfo& form) {
        window_->PostUiTask([w = window_.get(), form] { w->ShowInstallForm(form); });
        window_->PumpOnce(0);
        window_->PumpOnce(0);
    }
    template <typename T>
    T* Widget(const std::string& screen, const std::string& id) {
        return window_->Widgets(screen)->FindAs<T>(id);
    }

    // Shared with the window through makeBootstrap, so the test can read its flags while the
    // window uses it.
    std::shared_ptr<FakeWork> work_ = std::make_shared<FakeWork>();
    FakeDialogs dialogs_;
    FakeChoices choices_;
    HeadlessBackend* backend_ = nullptr;
    // Declared after the work, dialogs and choices, so it is destroyed before them, while the
    // pointers it holds to those fakes are still good.
    std::unique_ptr<SetupWindow> window_;
    zvtest::FakeSetupEvents events_;
    std::string screenshotDir_;
};

// A form as the agent would send it, with one folder for both the shown and the real location.
// Only the error code and the folder differ between tests.
InstallFormInfo Form(int32_t code, std::string folder = "/games/Halvane") {
    InstallFormInfo form;
    form.installFolder = folder;
    form.shownLocation = folder;
    form.folderName = "Halvane";
    form.requiredSpace = 3'000'000;
    form.errorCode = code;
    return form;
}

TEST_F(SetupWindowTest, TheInstallFormRoadFromTheBootstrapScreenToTheInstallScreen) {
    zvtest::TempDir dir;
    SetupWindow& w = Started();
    EXPECT_TRUE(work_->started);
    EXPECT_EQ(backend_->Title(), Tr("WindowTitle_KVSetup"));  // through "resource_map"
    // A title that was not resolved would still begin with the brace of its key.
    EXPECT_NE(backend_->Title().front(), '{');
    EXPECT_EQ(w.GetActiveScreenName(), "bootstrap");
    // 1920 x 1080: the 496 x 176 window starts at (712, 301); the smaller screen keeps its place.
    EXPECT_EQ(backend_->GetRect(), (platform::gfx::Rect{712, 301, 408, 108}));
    EXPECT_TRUE(backend_->IsVisible());
    ASSERT_GT(backend_->FrameCount(), 0u);
    EXPECT_EQ(backend_->LastFrame().width(), 408);

    // 801 is the code for too little space, so the options screen opens with its install button
    // disabled.
    ShowForm(Form(801, dir.path().string()));
    EXPECT_EQ(w.GetActiveScreenName(), "splash");
    // Grown around the centre.
    EXPECT_EQ(backend_->GetRect(), (platform::gfx::Rect{547, 121, 738, 468}));
    EXPECT_EQ(w.GetInstallFormFolderName(), "Halvane");
    EXPECT_EQ(Widget<ui::Button>("splash", "install_button")->state, ui::kButtonDisabled);
    EXPECT_EQ(Widget<ui::Label>("splash", "hlvn_install_location")->text, dir.path().string());
    const std::string space = Widget<ui::Label>("splash", "hlvn_install_space")->text;
    // Position 0 means that the English text begins with the required size, the first argument of
    // the format.
    EXPECT_EQ(space.find(FormatByteSize(3'000'000)), 0u) << space;
    backend_->Inject({EventKind::kKeyReturn});  // disabled: nothing
    w.PumpOnce(0);
    EXPECT_EQ(choices_.confirms, 0);

    // The folder picker: its choice joined with the folder name goes to the install context.
    const std::string chosen = (dir.path() / "elsewhere").string();
    // The folder has to exist, or ChooseFolder would take its parent instead.
    std::filesystem::create_directories(chosen);
    dialogs_.picks.push_back({PickResult::kChosen, chosen});
    Click("splash", "change_hlvn_link");
    // The picker starts one level above the location shown, because the last part is the install
    // folder itself.
    EXPECT_EQ(dialogs_.starts, std::vector<std::string>{dir.path().parent_path().string()});
    // The chosen folder does not go out bare: the form's folder name is joined to it.
    EXPECT_EQ(choices_.folders, std::vector<std::string>{chosen + "/Halvane"});

    // The agent's new form enables the install button.
    ShowForm(Form(0, chosen + "/Halvane"));
    EXPECT_EQ(Widget<ui::Label>("splash", "hlvn_install_location")->text, chosen + "/Halvane");
    EXPECT_EQ(Widget<ui::Button>("splash", "install_button")->state, ui::kButtonUp);
    Click("splash", "hlvn_shortcut_checkbox");  // shipped checked: now off
    backend_->Inject({EventKind::kKeyReturn});
    w.PumpOnce(0);
    EXPECT_EQ(choices_.confirms, 1);
    EXPECT_EQ(choices_.shortcut, 0);
    Click("splash", "install_button");
    // The button takes the same way as the return key, so the count goes up by one more.
    EXPECT_EQ(choices_.confirms, 2);

    w.PostUiTask([&w] { w.SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
    w.PumpOnce(0);
    w.PumpOnce(0);
    EXPECT_EQ(w.GetActiveScreenName(), "install");
    // The place and size stay, since the progress screen needs the same 738 x 468 as the options
    // screen.
    EXPECT_EQ(backend_->GetRect(), (platform::gfx::Rect{547, 121, 738, 468}));
}

TEST_F(SetupWindowTest, ScreenshotsGoOnFromTheFolderSeriesAndReplaceNoEarlierCopysPicture) {
    zvtest::TempDir dir;
    // Reads a whole file as bytes; a missing file gives an empty string, on which substr(1, 3)
    // would throw.
    const auto read = [&dir](const char* name) {
        std::ifstream in(dir.path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // An earlier copy of the setup showed its first screen.
    std::ofstream(dir.path() / "01-bootstrap.png") << "earlier";
    // Must come before Started, which copies the folder into the window's parts.
    screenshotDir_ = dir.path().string();
    SetupWindow& w = Started();
    ShowForm(Form(801, dir.path().string()));
    ASSERT_EQ(w.GetActiveScreenName(), "splash");
    EXPECT_EQ(read("01-bootstrap.png"), "earlier");
    // The three letters stand at bytes 1 to 3 of the PNG signature, after a first byte that is not
    // ASCII. The number is 2 because 01 was taken in the folder.
    EXPECT_EQ(read("02-bootstrap.png").substr(1, 3), "PNG");
    EXPECT_EQ(read("03-splash.png").substr(1, 3), "PNG");
    // Further frames of the same screen add no picture.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "04-splash.png"));
}

TEST_F(SetupWindowTest, ValidationSetsTheButtonNoticeAndFlagsPerCode) {
    struct Case {
        int32_t code;
        uint32_t button;
        bool notice;
        const char* noticeKey;  // null: the text stays as it was
        bool spaceFlag, locationFlag;
    };
    // The order matters. The 801 case first disables the button, so the 0 case after it shows that
    // a valid form enables it again. Cases without a notice key expect the text left by the case
    // before them.
    const Case cases[] = {
        {801, ui::kButtonDisabled, true, "Notice_InsufficientSpace", true, false},
        {0, ui::kButtonUp, false, nullptr, false, false},
        {800, ui::kButtonDisabled, true, "Notice_InvalidInstallFolder", false, true},
        {806, ui::kButtonDisabled, true, "Notice_InvalidInstallFolder", false, true},
        {808, ui::kButtonDisabled, true, "Notice_InvalidFolderName", false, true},
        {802, ui::kButtonDisabled, false, nullptr, false, false},
        {-5, ui::kButtonDisabled, false, nullptr, false, false},
    };
    SetupWindow& w = Started();
    ShowForm(Form(0));
    for (const Case& c : cases) {
        auto* notice = Widget<ui::Label>("splash", "install_form_error");
        const std::string before = notice->text;
        // Called directly and without a turn, since the widgets are updated before the call
        // returns.
        w.ApplyInstallForm(Form(c.code));
        EXPECT_EQ(Widget<ui::Button>("splash", "install_button")->state, c.button) << c.code;
        EXPECT_EQ(notice->visible, c.notice) << c.code;
        EXPECT_EQ(notice->text, c.noticeKey ? Tr(c.noticeKey) : before) << c.code;
        EXPECT_EQ(Widget<ui::Status>("splash", "hlvn_install_space")->flagged, c.spaceFlag) << c.code;
        EXPECT_EQ(Widget<ui::Status>("splash", "hlvn_install_location")->flagged, c.locationFlag) << c.code;
        // The fake work is in setup mode and is neither the tool nor a conversion, so the code
        // alone decides whether the description shows.
        EXPECT_EQ(w.Widgets("splash")->Find("game_required_space_description")->visible, c.code == 0)
            << c.code;
    }
    // A button that is hovered stays hovered when the form is valid again.
    Widget<ui::Button>("splash", "install_button")->state = ui::kButtonHover;
    w.ApplyInstallForm(Form(0));
    EXPECT_EQ(Widget<ui::Button>("splash", "install_button")->state, ui::kButtonHover);
}

// The widgets are filled whatever the folder name is, but without one the options screen is not
// asked for and the bootstrap screen stays.
TEST_F(SetupWindowTest, AFormWithoutAFolderNameFillsTheWidgetsButShowsNoOptions) {
    SetupWindow& w = Started();
    InstallFormInfo form = Form(0);
    form.folderName.clear();
    ShowForm(form);
    EXPECT_EQ(w.GetActiveScreenName(), "bootstrap");
    EXPECT_EQ(Widget<ui::Label>("splash", "hlvn_install_location")->text, "/games/Halvane");
}

TEST_F(SetupWindowTest, TheErrorScreenShowsTheCodeAndItsHelpLinkAndEnterQuits) {
    zvtest::RecordingUrlOpener opener;
    SetupWindow& w = Started();
    w.SetError({"ZVNQHNBTS0000005C", "Something broke", false});
    w.PumpOnce(0);
    w.PumpOnce(0);
    EXPECT_EQ(w.GetActiveScreenName(), "error");
    EXPECT_EQ(Widget<ui::Label>("error", "error_text")->text, "Something broke");
    auto* link = Widget<ui::Link>("error", "error_link");
    EXPECT_EQ(link->text, Tr("Error_Link_Label") + ": ZVNQHNBTS0000005C");
    // The URL takes the work's locale, zhCN, while the label beside it comes from the English
    // string table.
    EXPECT_EQ(link->url, ErrorHelpUrl("zhCN", "ZVNQHNBTS0000005C"));
    EXPECT_EQ(w.shownErrorCode(), "ZVNQHNBTS0000005C");
    // Rebuilt only when the code changes.
    link->text = "changed";
    // RefreshError compares codes and returns early here, so both the altered link text and the
    // first message must survive.
    w.SetError({"ZVNQHNBTS0000005C", "Other", false});
    w.PumpOnce(0);
    EXPECT_EQ(link->text, "changed");
    EXPECT_EQ(Widget<ui::Label>("error", "error_text")->text, "Something broke");

    Click("error", "error_link");
    EXPECT_EQ(opener.Opened(), std::vector<std::string>{link->url});
    EXPECT_EQ(events_.Calls("ReportErrorString").size(), 2u);  // the impression and the click
    // Following the help link leaves the setup open; it is the return key below that asks to quit.
    EXPECT_FALSE(w.IsQuitRequested());
    backend_->Inject({EventKind::kKeyReturn});
    w.PumpOnce(0);
    EXPECT_TRUE(w.IsQuitRequested());
    // The request does not close the window on the spot; two more turns take the loop to its end.
    w.PumpOnce(0);
    w.PumpOnce(0);
    EXPECT_TRUE(w.LoopDone());
    EXPECT_EQ(w.ExitCode(), 0);
}

TEST_F(SetupWindowTest, AnErrorLinkWithoutACodeReportsTheClickAndOpensNothing) {
    zvtest::RecordingUrlOpener opener;
    SetupWindow& w = Started();
    w.GetScreen("error");
    // The URL is set by hand and no error was reported, so the empty code alone must keep the link
    // from opening. The click is reported all the same.
    Widget<ui::Link>("error", "error_link")->url = "http://help.localhost/x";
    w.OnErrorLink();
    EXPECT_TRUE(opener.Opened().empty());
    ASSERT_EQ(events_.Calls("ReportErrorString").size(), 1u);
}

TEST_F(SetupWindowTest, WithTheMessageBoxFlagTheWindowHidesTheBoxShowsAndTheRunEnds) {
    SetupWindow& w = Started();
    // The last field asks for a message box instead of the error screen.
    w.SetError({"ZVNQHNBTS0000005C", "Native box text", true});
    w.PumpOnce(0);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Native box text");
    EXPECT_EQ(dialogs_.boxes[0].caption, Tr("WindowTitle_KVSetup"));
    // Proves the order in ShowMessageBox: the window was already hidden when the box came up.
    EXPECT_FALSE(dialogs_.boxes[0].windowVisible);
    EXPECT_NE(w.GetActiveScreenName(), "error");
    EXPECT_TRUE(w.IsQuitRequested());
    // Bounded to three turns, so a window that fails to close makes the test fail and not hang.
    for (int i = 0; i < 3 && !w.LoopDone(); ++i) w.PumpOnce(0);
    EXPECT_TRUE(w.LoopDone());
}

TEST_F(SetupWindowTest, RunEndsWithZeroAfterACloseRequestAndOneWhenNoWindowCanBeMade) {
    {
        SetupWindow& w = Make();
        // Queued before the window exists; the first wait inside Run delivers it.
        backend_->Inject({EventKind::kCloseRequest});
        EXPECT_EQ(w.Run(), 0);
        // The close only asked to quit: the bootstrap screen waited its second first.
        EXPECT_GE(backend_->NowMs() - 1000, 1000u);
        EXPECT_FALSE(backend_->Exists());
    }
    // A fresh fake, as the first half has already set started and the last check needs it false.
    work_ = std::make_shared<FakeWork>();
    HeadlessBackend::Options failing;
    failing.failCreate = true;
    SetupWindow& w = Make(failing);
    EXPECT_EQ(w.Run(), 1);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Window creation failed");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Error!");
    // Run returns before it reaches the start of the work thread.
    EXPECT_FALSE(work_->started);
}

TEST_F(SetupWindowTest, DragMovesThePressedPointWithTheCursorAndMinimizeAndCloseButtonsAct) {
    SetupWindow& w = Started();
    backend_->Inject({EventKind::kMouseDown, 100, 10});
    // The cursor is placed before the move event is handled, because DragWindow reads it from the
    // backend. The new corner is (900 - 100, 500 - 10) = (800, 490); the event's own (188, 199)
    // plays no part in it.
    backend_->SetCursorPos({900, 500});
    backend_->Inject({EventKind::kMouseMove, 188, 199});
    backend_->Inject({EventKind::kMouseUp, 188, 199});
    w.PumpOnce(0);
    EXPECT_EQ(backend_->GetRect().x, 800);
    EXPECT_EQ(backend_->GetRect().y, 490);
    Click("bootstrap", "win_minimize_button");
    EXPECT_TRUE(backend_->IsMinimized());
    Click("bootstrap", "win_close_button");
    // The button only requests the quit, so the flag is checked and not the end of the loop.
    EXPECT_TRUE(w.IsQuitRequested());
}

// Hovering must change the button's state and also bring a new frame, since a frame is drawn only
// when something was marked as changed.
TEST_F(SetupWindowTest, HoverAndPressRepaintTheButton) {
    SetupWindow& w = Started();
    const size_t frames = backend_->FrameCount();
    ui::Layer* close = w.Widgets("bootstrap")->Find("win_close_button");
    // Two pixels inside the corner, so that rounding the bounds to whole pixels cannot miss the
    // button.
    backend_->Inject({EventKind::kMouseMove, static_cast<int>(close->bounds.x + 2), static_cast<int>(close->bounds.y + 2)});
    w.PumpOnce(0);
    EXPECT_EQ(static_cast<ui::Button*>(close)->state, ui::kButtonHover);
    EXPECT_GT(backend_->FrameCount(), frames);
    backend_->Inject({EventKind::kMouseLeave});
    w.PumpOnce(0);
    EXPECT_EQ(static_cast<ui::Button*>(close)->state, ui::kButtonUp);
}

TEST_F(SetupWindowTest, ChooseFolderJoinsTheNameAndFallsBackToTheOlderPicker) {
    zvtest::TempDir dir;
    const std::string existing = dir.path().string();
    struct Case {
        std::vector<std::pair<PickResult, std::string>> picks;
        bool answer;
        std::string folder;
    };
    const std::string start = existing + "/old/Halvane";
    // The last component has 243 to 250 letters, which stays within the 255 bytes Linux file
    // systems commonly allow for one name, so it can be created. With the temporary folder in
    // front there is no room left for "/Halvane" within 260 characters.
    const std::string tooLong = existing + "/" + std::string(250 - existing.size() % 8, 'x');
    std::filesystem::create_directories(tooLong);
    // Each case lists the pickers' answers in turn. A chosen path that does not exist gives way to
    // its parent. An unavailable first picker clears the folder, so cancelling the second leaves
    // it empty, while cancelling the first keeps the old path.
    const Case cases[] = {
        {{{PickResult::kChosen, existing}}, true, existing + "/Halvane"},
        {{{PickResult::kChosen, existing + "/missing"}}, true, existing + "/Halvane"},
        {{{PickResult::kCancelled, ""}}, false, start},
        {{{PickResult::kUnavailable, ""}, {PickResult::kCancelled, ""}}, false, ""},
        {{{PickResult::kUnavailable, ""}, {PickResult::kChosen, existing}}, true, existing + "/Halvane"},
        {{{PickResult::kChosen, tooLong}}, false, start},  // no room for the name
    };
    SetupWindow& w = Started();
    for (const Case& c : cases) {
        // Replaces the whole queue, so no answer is carried over from the case before.
        dialogs_.picks.assign(c.picks.begin(), c.picks.end());
        std::string folder = start;
        EXPECT_EQ(w.ChooseFolder(folder, "Halvane"), c.answer) << c.folder;
        EXPECT_EQ(folder, c.folder);
    }
    // The first call started in the parent of the old install folder, although "old" does not
    // exist.
    EXPECT_EQ(dialogs_.starts[0], existing + "/old");
}

// Bad screen resources never crash the window: a missing screen keeps the window as it was, a
// screen that is not JSON has no widgets, a broken picture leaves its widget without one, and
// widgets outside the window are clipped.
TEST_F(SetupWindowTest, BadScreenResourcesGiveEmptyScreensAndClippedDrawing) {
    platform::resources::ScopedEntries entries;
    // Drops pictures cached by earlier tests, which could otherwise hide the broken entry set
    // below.
    ui::ResetImageCache();
    platform::resources::RemoveEntry("JSON", "screen.error.json");
    platform::resources::SetEntry("JSON", "screen.splash.json", std::string_view("{not json"));
    platform::resources::SetEntry("PNG", "BG_SMALL_WINDOW.PNG", std::string_view("broken"));
    platform::resources::SetEntry(
        "JSON", "screen.install.json",
        std::string_view(R"({"screen": [{"frame": {"bounds": [0, 0, 300, 200], "asset": "bg_small_window.png"}},
                             {"image": {"bounds": [-500, 150, 2000, 900], "asset": "kv_background.png"}},
                             {"label": {"bounds": [250, 190, 400, 90], "text": "outside", "size": 14}}]})"));
    SetupWindow& w = Started();
    EXPECT_EQ(w.Widgets("bootstrap")->FindAs<ui::Frame>("background")->picture, nullptr);
    // The size comes from the first widget's bounds and not from its picture, so a broken picture
    // does not change it.
    EXPECT_EQ(backend_->GetRect(), (platform::gfx::Rect{712, 301, 408, 108}));
    ShowForm(Form(0));
    EXPECT_EQ(w.GetActiveScreenName(), "splash");
    EXPECT_TRUE(w.Widgets("splash")->widgets().empty());
    // A screen without widgets gives no size, and FitWindowToScreen leaves the window alone.
    EXPECT_EQ(backend_->GetRect(), (platform::gfx::Rect{712, 301, 408, 108}));
    w.PostUiTask([&w] { w.SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
    w.PumpOnce(0);
    w.PumpOnce(0);
    EXPECT_EQ(w.GetActiveScreenName(), "install");
    // The frame is as wide as the first widget, although the image runs from -500 to 1500 and the
    // label ends at 650.
    EXPECT_EQ(backend_->LastFrame().width(), 300);
    w.SetError({"ZVNQHNBTS0000005C", "Lost", false});
    w.PumpOnce(0);
    w.PumpOnce(0);
    EXPECT_EQ(w.GetActiveScreenName(), "error");
    // With no error screen to load there is no new size, so the window keeps the 300 of the
    // install screen.
    EXPECT_EQ(backend_->GetRect().w, 300);
    // Keeps the broken picture out of the tests that follow.
    ui::ResetImageCache();
}

TEST_F(SetupWindowTest, WithAnInterstitialTheFormWaitsForItsContinue) {
    Settings& settings = Settings::Get();
    // Settings are shared by the whole process, so the flag is set before the window starts and
    // cleared in the last line. The checks are EXPECTs, which do not leave the function early.
    settings.hasInterstitialScreen = true;
    SetupWindow& w = Started();
    ShowForm(Form(0));
    EXPECT_EQ(w.GetActiveScreenName(), "interstitial");
    // The form is held back whole: even the widgets of the hidden options screen are still empty.
    EXPECT_EQ(w.Widgets("splash")->FindAs<ui::Label>("hlvn_install_location")->text, "");
    w.OnInterstitialContinue();
    w.PumpOnce(0);
    EXPECT_EQ(w.GetActiveScreenName(), "splash");
    EXPECT_EQ(Widget<ui::Label>("splash", "hlvn_install_location")->text, "/games/Halvane");
    ShowForm(Form(801));  // once continued, forms apply at once
    EXPECT_EQ(Widget<ui::Button>("splash", "install_button")->state, ui::kButtonDisabled);
    settings.hasInterstitialScreen = false;
}

// At (100, 8), growing to 738 x 468 would give x = 100 - 165 = -65 and y = 8 - 180 = -172, and
// both become 0. A smaller size keeps the corner, and growing in width alone leaves y at 50.
TEST(WindowPlacement, GrowsAroundTheCentreNeverAboveTheTopNorLeftOfTheScreen) {
    struct Case {
        platform::gfx::Rect current;
        int width, height;
        WindowPlacement expected;
    };
    const Case cases[] = {
        {{712, 301, 496, 176}, 408, 108, {712, 301, false}},
        {{712, 301, 408, 108}, 738, 468, {547, 121, true}},
        {{100, 8, 408, 108}, 738, 468, {0, 0, true}},
        {{0, 0, 408, 108}, 738, 468, {0, 0, true}},
        {{50, 50, 408, 108}, 408, 468, {50, 0, false}},  // only taller: keeps its corner across
        {{50, 50, 408, 108}, 738, 108, {0, 50, true}},
    };
    for (const Case& c : cases) {
        const WindowPlacement p = PlaceGrownWindow(c.current, c.width, c.height);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.move, c.expected.move);
    }
    EXPECT_EQ(InitialWindowPosition({1920, 1080}, 496, 176).x, 712);
    EXPECT_EQ(InitialWindowPosition({1920, 1080}, 496, 176).y, 301);
    // Neither side of the window fits: -96 / 2 and -76 / 3 are negative, so both coordinates
    // become 50.
    EXPECT_EQ(InitialWindowPosition({400, 100}, 496, 176).x, 50);
    EXPECT_EQ(InitialWindowPosition({400, 100}, 496, 176).y, 50);
}

// "zh/CN" fails on its five characters, while "zhC\n" has four and fails on the letter check. An
// empty host gives no link either.
TEST(HelpLink, IsTheSecuredRedirectForAFourLetterLocaleOnly) {
    EXPECT_EQ(SetupWindow::HelpLinkUrl("help.localhost", "zhCN"), "https://help.localhost/App/zhCN/setup/app");
    EXPECT_EQ(SetupWindow::HelpLinkUrl("help.localhost", "zh/CN"), "");
    EXPECT_EQ(SetupWindow::HelpLinkUrl("help.localhost", "zhC\n"), "");
    EXPECT_EQ(SetupWindow::HelpLinkUrl("", "zhCN"), "");
}

// Counts the processor time of the calling thread alone, so it has to run on the thread that is
// measured.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The loop waits: on the options screen it sleeps until input comes, on the bootstrap screen it
// wakes only for the status line.
TEST(SetupWindowIdle, AnIdleWindowUsesUnderTenMillisecondsOfCpuInFiveSeconds) {
    // This test does not use the fixture, so it does the start-up and the choice of language
    // itself.
    Zelvarn::Startup::Run();
    SelectLocale(kLocaleEnUS);
    zvtest::FakeSetupEvents events;
    auto work = std::make_shared<FakeWork>();
    // No manual clock here: the loop has to sleep in real time for the measurement to mean
    // anything.
    auto backend = std::make_unique<HeadlessBackend>();
    HeadlessBackend* raw = backend.get();
    FakeDialogs dialogs;
    SetupWindowParts parts;
    parts.makeBootstrap = [work](IGuiController*) { return work; };
    parts.backend = std::move(backend);
    parts.dialogs = &dialogs;
    SetupWindow window(std::move(parts));
    std::thread loop([&window] { window.Run(); });
    while (window.GetActiveScreenName() != "bootstrap") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The frames drawn meanwhile are measured on the loop's own thread.
    double cpu = 0;
    // Posted so that the clock is read on the loop's thread; called from here it would measure the
    // test's own thread.
    window.PostUiTask([&cpu] { cpu = ThreadCpuMs(); });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double after = 0;
    // Set after both times are written. Once the test sees it true, the loop thread's plain writes
    // to cpu and after are visible too, and the locals captured by reference are no longer needed
    // by the task.
    std::atomic<bool> done{false};
    window.PostUiTask([&] { after = ThreadCpuMs(); done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
#if defined(__SANITIZE_ADDRESS__)
    constexpr double kLimitMs = 40.0;  // the sanitizers slow the drawing several times over
#else
    constexpr double kLimitMs = 10.0;
#endif
    RecordProperty("cpu_ms", std::to_string(after - cpu));
    EXPECT_LT(after - cpu, kLimitMs);
    // Five seconds hold ten changes of the dots; the rest of the margin is for frames drawn at the
    // start.
    EXPECT_LT(raw->FrameCount(), 20u);  // the dots change every 500 ms
    // The quit is requested on the loop's own thread, and the join makes sure that Run has
    // returned before the window and the fakes are destroyed.
    window.PostUiTask([&window] { window.RequestQuit(); });
    loop.join();
}

}  // namespace
}  // namespace Bootstrapper
