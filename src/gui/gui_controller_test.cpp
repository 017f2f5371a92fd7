/*
 * Drives the controller tick by tick and checks its states, screens, texts, progress and repaints.
 * The clock is a plain number in the fixture, so a test sets the time and calls Update itself,
 * with no timer or real window. A fake work side supplies mode, locale and running flag, a fake
 * loader hands out screens of named widgets, and a fake window records the operations called on
 * it. A state requested through PostUiTask needs two ticks, one to drain the queue and one to
 * apply it. A few tests add real threads for locking and teardown.
 */
#include "gui/gui_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "bootstrapper/locale_code.h"
#include "bootstrapper/string_table.h"
#include "support/log_capture_support.h"
#include "support/setup_events_fake.h"

namespace Bootstrapper {
namespace {

// The fixture and the window share this object, so a test can change a field after the window is
// built and the next call sees it. That is how the shutdown test ends the "thread", by clearing
// running.
struct FakeWork : IBootstrapWork {
    bool setupMode = true;
    bool conversion = false;
    std::atomic<bool> running{true};
    int exitRequests = 0;
    std::string locale = "enUS";
    bool velmora = false;

    bool StartThread() override { return true; }
    bool IsSetupMode() const override { return setupMode; }
    bool IsConversionMode() const override { return conversion; }
    bool IsRunning() const override { return running.load(); }
    void RequestExit() override { ++exitRequests; }
    // Answers with ten times the mask, so a report shows which masks were asked for: 10 and 20 in
    // the landing page's report stand for masks 1 and 2, in that order.
    int32_t GetInstalledAgentVersion(int32_t channelMask) override { return channelMask * 10; }
    std::string GetLocale() override { return locale; }
    bool IsVelmoraTool() const override { return velmora; }
};

// The defaulted equality lets the frame test compare whole maps of widgets at once. It must cover
// whatever is drawn, so a new drawn field belongs in this struct.
struct Widget {
    bool visible = true;
    std::string text;
    double percent = 0;
    bool operator==(const Widget&) const = default;
};

// A screen of named widgets; every screen the tests load has the same ones.
struct FakeScreen : IScreen {
    // The transparent comparator lets find and count take a string_view without building a
    // std::string first.
    std::map<std::string, Widget, std::less<>> widgets;

    explicit FakeScreen(std::initializer_list<const char*> ids) {
        // Indexing inserts a default widget: visible, without text, at 0 percent. A false
        // visibility in a test therefore means that somebody hid the widget.
        for (const char* id : ids) widgets[id];
    }
    // Null for an unknown id; the setters below turn that into "nothing changed" instead of
    // creating the widget.
    Widget* Find(std::string_view id) {
        auto it = widgets.find(id);
        return it == widgets.end() ? nullptr : &it->second;
    }
    bool HasWidget(std::string_view id) const override { return widgets.count(id) > 0; }
    // A widget that does not exist counts as not visible.
    bool IsVisible(std::string_view id) const override {
        auto it = widgets.find(id);
        return it != widgets.end() && it->second.visible;
    }
    // Like the other setters, returns true only when the stored value really changed. Hiding a
    // fresh widget gives true, hiding it again gives false.
    bool SetVisible(std::string_view id, bool visible) override {
        Widget* w = Find(id);
        if (!w || w->visible == visible) return false;
        w->visible = visible;
        return true;
    }
    bool SetText(std::string_view id, const std::string& text) override {
        Widget* w = Find(id);
        if (!w || w->text == text) return false;
        w->text = text;
        return true;
    }
    // Compares exactly, with no tolerance, so the smallest step of the bar counts as a change.
    bool SetPercent(std::string_view id, double percent) override {
        Widget* w = Find(id);
        if (!w || w->percent == percent) return false;
        w->percent = percent;
        return true;
    }
};

// Each screen the loader makes gets this whole list, whatever its name, so tests can look for a
// widget on a screen where the controller should leave it alone.
const std::initializer_list<const char*> kWidgets = {"bootstrap_text",
                                                     "bootstrap_progress",
                                                     "install_progress",
                                                     "install_zone_text",
                                                     "install_progress_text",
                                                     "install_logo",
                                                     "install_header",
                                                     "game_required_space_description",
                                                     "uninstall_instructions_header",
                                                     "uninstall_instructions_border",
                                                     "uninstall_instructions_description",
                                                     "mac_close_button",
                                                     "mac_minimize_button"};

// The window: records its operations.
class FakeWindow : public GuiController {
  public:
    // The clock and the load list are borrowed, not copied; both must outlive the window.
    FakeWindow(std::shared_ptr<FakeWork> work, uint32_t* clock, std::vector<std::string>* loads)
        : GuiController(Parts(work, clock, loads)) {}
    // Takes finished parts, for a derived window whose test needs its own work side.
    explicit FakeWindow(GuiControllerParts parts) : GuiController(std::move(parts)) {}

    // Static because it runs while the base class is still being initialised, before there is a
    // FakeWindow to call it on.
    static GuiControllerParts Parts(std::shared_ptr<FakeWork> work, uint32_t* clock,
                                    std::vector<std::string>* loads) {
        GuiControllerParts parts;
        // The lambda keeps its own reference to the work, so releasing the window's reference does
        // not destroy it. A test that needs the work to end with the window must build its parts
        // differently.
        parts.makeBootstrap = [work](IGuiController*) { return work; };
        parts.loadScreen = [loads](const std::string& name) -> std::unique_ptr<IScreen> {
            // Recorded before the name is checked, so a load that fails is counted as well.
            loads->push_back(name);
            if (name == "missing") return nullptr;
            return std::make_unique<FakeScreen>(kWidgets);
        };
        parts.now = [clock] { return *clock; };
        return parts;
    }

    std::vector<std::string> calls;
    std::vector<std::string> fittedScreens;
    int repaints = 0;

    void FitWindowToScreen() override {
        calls.push_back("FitWindowToScreen");
        // Notes the active screen at the moment of the call, which proves that the screen was
        // switched before the window was fitted to it.
        fittedScreens.push_back(GetActiveScreenName());
    }
    bool ChooseFolder(std::string&, const std::string&) override { return false; }
    void RefreshError() override { calls.push_back("RefreshError"); }
    void Repaint() override { ++repaints; }
    void ShowMessageBox() override { calls.push_back("ShowMessageBox"); }
    void Close() override { calls.push_back("Close"); }
    // Passes the quit on, as the controller expects of its window; with the recording alone the
    // quit flag would stay false after a message-box error.
    void Quit() override {
        calls.push_back("Quit");
        RequestQuit();
    }
    void DragWindow(float, float) override {}
    void MinimizeWindow() override {}

    // Valid only while a screen made by the loader is active. Before the first screen the pointer
    // is null, and the empty screen given for a failed load is not a FakeScreen.
    FakeScreen& Active() { return *static_cast<FakeScreen*>(GetActiveScreen()); }
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

// GoogleTest builds a new fixture for each test, so the clock, the work side and the load list
// start afresh; the string table and the selected locale outlive a single test.
class GuiControllerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadStringTable(); }
    // Some tests select another locale, and the selection outlives them, so it is put back to enUS
    // before each test.
    void SetUp() override { SelectLocale(kLocaleEnUS); }

    // Replaces the previous window, so a reference from an earlier call is dead afterwards. The
    // work object stays the same: its counters and flags carry over from one window to the next
    // within a test.
    FakeWindow& Make(bool setupMode = true) {
        work_->setupMode = setupMode;
        window_ = std::make_unique<FakeWindow>(work_, &clock_, &loads_);
        return *window_;
    }
    // Ticks once at the given time.
    void TickAt(uint32_t time) {
        clock_ = time;
        window_->Update();
    }

    zvtest::FakeSetupEvents events_;
    std::shared_ptr<FakeWork> work_ = std::make_shared<FakeWork>();
    uint32_t clock_ = 5000;  // the run starts here
    std::vector<std::string> loads_;
    // Declared last and so destroyed first, while the clock and the load list it points to still
    // exist.
    std::unique_ptr<FakeWindow> window_;
};

TEST_F(GuiControllerTest, SetupModeShowsTheBootstrapScreenOnTheFirstTick) {
    FakeWindow& w = Make(true);
    // Without a delay the bootstrap screen is due on the very first tick, even though no time has
    // passed since the start.
    EXPECT_EQ(w.GetInvisibleDelay(), 0u);
    EXPECT_EQ(w.GetStatusText(), "Initializing");
    TickAt(5000);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_BOOTSTRAP);
    EXPECT_EQ(w.fittedScreens, std::vector<std::string>{"bootstrap"});
    EXPECT_TRUE(events_.Calls().empty());  // states 0 and 1 report nothing
}

TEST_F(GuiControllerTest, LauncherModeStaysHiddenFor1500Milliseconds) {
    FakeWindow& w = Make(false);
    EXPECT_EQ(w.GetInvisibleDelay(), 1500u);
    // 6499 is 1499 ms after the start and still hidden; 6500 is exactly 1500 ms and shows the
    // window, so the limit itself counts as reached.
    for (uint32_t t : {5000u, 5001u, 6000u, 6499u}) {
        TickAt(t);
        EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_INVISIBLE) << t;
    }
    EXPECT_EQ(w.Count("FitWindowToScreen"), 0);
    TickAt(6500);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_BOOTSTRAP);
    EXPECT_EQ(w.Count("FitWindowToScreen"), 1);
}

TEST_F(GuiControllerTest, TheDelayIsMeasuredAcrossTheClocksWrap) {
    // Set before the window is built, because the delay counts from the time of construction.
    clock_ = 0xFFFFFF00u;
    FakeWindow& w = Make(false);
    TickAt(0xFFFFFFFFu);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_INVISIBLE);
    // The unsigned difference survives the wrap: 1244 - 0xFFFFFF00 is 1244 + 256 = 1500, just
    // enough. Comparing the times directly would go wrong here, since 1244 is smaller than the
    // start time.
    TickAt(1500 - 0x100);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_BOOTSTRAP);
}

TEST_F(GuiControllerTest, ALauncherRunThatFinishesEarlyNeverShowsAWindowAndClosesAfterTheThread) {
    FakeWindow& w = Make(false);
    TickAt(5000);
    // Set within the 1500 ms delay: the state goes from invisible straight to shutdown without
    // passing through the bootstrap screen.
    w.SetFinished();
    TickAt(5100);
    EXPECT_EQ(w.GetUiState(), UISTATE_SHUTDOWN);
    EXPECT_EQ(events_.Calls("ReportSessionStop").size(), 1u);
    // Three ticks give three exit requests, so the tick at 5100 that entered the shutdown made
    // none itself. Close has to wait while the work still runs.
    for (uint32_t t = 5101; t < 5104; ++t) TickAt(t);
    EXPECT_EQ(work_->exitRequests, 3);  // asked again every tick
    EXPECT_EQ(w.Count("Close"), 0);
    // The next tick asks once more and then finds the work ended, hence four requests and a single
    // Close.
    work_->running = false;
    TickAt(5105);
    EXPECT_EQ(work_->exitRequests, 4);
    EXPECT_EQ(w.Count("Close"), 1);
    EXPECT_EQ(w.Count("FitWindowToScreen"), 0);
}

TEST_F(GuiControllerTest, AnErrorWhileInvisibleShowsTheErrorScreenAtOnce) {
    FakeWindow& w = Make(false);
    // Set before the first tick in launcher mode, so the error has to override the 1500 ms delay.
    w.SetError({"BTS-12", "No space", false});
    TickAt(5000);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_ERROR);
    EXPECT_EQ(w.fittedScreens, std::vector<std::string>{"error"});
    const auto reports = events_.Calls("ReportErrorString");
    ASSERT_EQ(reports.size(), 1u);
    // The report carries the code text; the message "No space" does not appear in it.
    EXPECT_EQ(reports[0].args, (std::vector<std::string>{"0", "BTS-12", ""}));
    EXPECT_EQ(w.Count("RefreshError"), 1);  // the same tick's refresh
    // Only a quit leaves the error screen.
    w.SetFinished();
    TickAt(5001);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_ERROR);
    w.RequestQuit();
    TickAt(5002);
    EXPECT_EQ(w.GetUiState(), UISTATE_SHUTDOWN);
}

TEST_F(GuiControllerTest, AMessageBoxErrorShowsTheBoxThenQuits) {
    FakeWindow& w = Make(true);
    TickAt(5000);
    w.SetError({"BTS-3", "Broken", true});
    TickAt(5001);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_ERROR);
    // The whole list is compared, so it also shows what did not happen: the window is not fitted a
    // second time and RefreshError is not called, because the box takes the place of the error
    // screen.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"FitWindowToScreen", "ShowMessageBox", "Quit"}));
    EXPECT_TRUE(w.IsQuitRequested());
}

TEST_F(GuiControllerTest, ElevationRestartPendingKeepsTheWindowHidden) {
    struct Case {
        const char* name;
        bool error, finished;
        int32_t state;
    };
    for (const Case c : {Case{"nothing", false, false, UISTATE_RUNNING_INVISIBLE},
                         Case{"error", true, false, UISTATE_RUNNING_ERROR},
                         Case{"finished", false, true, UISTATE_SHUTDOWN}}) {
        SCOPED_TRACE(c.name);
        FakeWindow& w = Make(true);
        w.SetElevationRestartPending();
        // In setup mode this tick would normally show the bootstrap screen. The second one, 4000
        // ms later, shows that the flag does not merely lengthen the delay.
        TickAt(5000);
        TickAt(9000);
        EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_INVISIBLE);
        if (c.error) w.SetError({"BTS-1", "x", false});
        if (c.finished) w.SetFinished();
        TickAt(9001);
        EXPECT_EQ(w.GetUiState(), c.state);
    }
}

TEST_F(GuiControllerTest, QuitOnTheBootstrapScreenWaitsASecondFromTheQuitTime) {
    FakeWindow& w = Make(true);
    TickAt(5000);
    // RequestQuit reads the clock itself, so the time is set by hand without a tick. The second
    // counts from 5200: 6199 is 999 ms later and still waits, 6200 is 1000 ms and shuts down.
    clock_ = 5200;
    w.RequestQuit();
    TickAt(6199);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_BOOTSTRAP);
    EXPECT_EQ(w.GetStatusText(), "Cleaning up");
    TickAt(6200);
    EXPECT_EQ(w.GetUiState(), UISTATE_SHUTDOWN);

    // Within that second the finished flag still ends the run at once.
    FakeWindow& v = Make(true);
    // Only v may be used from here on, as making it destroyed the window behind w.
    TickAt(5000);
    v.RequestQuit();
    v.SetFinished();
    // Just 1 ms after the quit, so the shutdown can only come from the finished flag.
    TickAt(5001);
    EXPECT_EQ(v.GetUiState(), UISTATE_SHUTDOWN);
}

TEST_F(GuiControllerTest, QueuedRequestsMoveTheStatesAndEnteringInstallResetsTheBar) {
    FakeWindow& w = Make(true);
    TickAt(5000);
    // Moves both the zone and the bar away from their starting values; otherwise the reset on
    // entering the install state could not be seen.
    w.SetProgress(ZONE_UPDATECLIENT, 0.5f);
    w.PostUiTask([&w] { w.SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
    TickAt(5001);  // the task runs in this tick's drain
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_BOOTSTRAP);
    TickAt(5002);  // and the state applies at the next one
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_INSTALL_PROGRESS);
    EXPECT_EQ(w.GetProgress(), 0.0f);
    EXPECT_EQ(w.GetProgressZone(), ZONE_VERSIONCHECK);
    EXPECT_EQ(w.fittedScreens.back(), "install");
    // Quit on the install screen takes effect on the next tick.
    w.RequestQuit();
    // Only 1 ms after the quit: the one-second wait belongs to the bootstrap screen and does not
    // apply here.
    TickAt(5003);
    EXPECT_EQ(w.GetUiState(), UISTATE_SHUTDOWN);
}

// The agent's "install started" can arrive after an error or the end of the run: the error
// screen is left only by a quit, and nothing leaves the shutdown.
TEST_F(GuiControllerTest, QueuedRequestsLeaveNeitherTheErrorScreenNorTheShutdown) {
    FakeWindow& w = Make(true);
    TickAt(5000);
    w.SetError({"BTS-3", "Broken", false});
    TickAt(5001);
    ASSERT_EQ(w.GetUiState(), UISTATE_RUNNING_ERROR);
    w.PostUiTask([&w] { w.SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
    // Two ticks are needed to prove the request is ignored: the first merely runs the task, and
    // the second is the one that would apply the state.
    TickAt(5002);
    TickAt(5003);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_ERROR);
    EXPECT_EQ(events_.Calls("ReportErrorString").size(), 1u);
    w.RequestQuit();
    TickAt(5004);
    ASSERT_EQ(w.GetUiState(), UISTATE_SHUTDOWN);
    w.PostUiTask([&w] { w.SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
    TickAt(5005);
    TickAt(5006);
    EXPECT_EQ(w.GetUiState(), UISTATE_SHUTDOWN);
    // No "install" entry: the screen was not shown even for a moment between the ticks.
    EXPECT_EQ(w.fittedScreens, (std::vector<std::string>{"bootstrap", "error"}));
    EXPECT_EQ(events_.Calls("ReportInstallReport").size(), 0u);
    // Further ticks in the shutdown state do not report the stop again.
    EXPECT_EQ(events_.Calls("ReportSessionStop").size(), 1u);
}

TEST_F(GuiControllerTest, AnInstallFormWithAFolderRaisesTheStateToTheSplashScreen) {
    FakeWindow& w = Make(true);
    TickAt(5000);
    // The two forms differ only in their third field, the folder name. This one leaves the state
    // alone, and the second tick rules out a change that is merely late.
    w.PostUiTask([&w] { w.ShowInstallForm({"/games", "/games", "", 10, 0}); });
    TickAt(5001);
    TickAt(5002);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_BOOTSTRAP);
    w.PostUiTask([&w] { w.ShowInstallForm({"/games", "/games", "Halvane", 10, 0}); });
    TickAt(5003);
    TickAt(5004);
    EXPECT_EQ(w.GetUiState(), UISTATE_RUNNING_INSTALL_INIT);
    EXPECT_EQ(w.GetInstallFormFolderName(), "Halvane");
}

TEST_F(GuiControllerTest, PageViewsByState) {
    struct Case {
        int32_t state;
        bool conversion;
        std::vector<std::vector<std::string>> reports;  // op then args
    };
    // The order of the rows within a case matters too: in conversion mode the interstitial's own
    // report comes before the general one.
    const Case cases[] = {
        {UISTATE_RUNNING_INTERSTITIAL,
         false,
         {{"ReportInstallReport", "install-hlvn", "-1", "-1"}}},
        {UISTATE_RUNNING_INTERSTITIAL,
         true,
         {{"ReportInstallReport", "install-conversion-interstitial", "-1", "-1"},
          {"ReportInstallReport", "install-hlvn", "-1", "-1"}}},
        {UISTATE_RUNNING_INSTALL_INIT,
         false,
         {{"ReportInstallReport", "install-landing", "10", "20"}}},
        {UISTATE_RUNNING_INSTALL_PROGRESS,
         false,
         {{"ReportInstallReport", "install-hlvn", "-1", "-1"}}},
        {UISTATE_SHUTDOWN, false, {{"ReportSessionStop"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UiStateName(c.state));
        // A recorder for each case keeps the reports of earlier cases out of the comparison.
        zvtest::FakeSetupEvents events;
        work_->conversion = c.conversion;
        FakeWindow& w = Make(true);
        // Sets the state directly instead of ticking, so the reports come from the state change
        // alone.
        w.SetUiState(c.state);
        std::vector<std::vector<std::string>> seen;
        for (const auto& call : events.Calls()) {
            // Flattens a call into its name followed by its arguments, so that one comparison
            // checks names, arguments and order.
            std::vector<std::string> row = {call.op};
            row.insert(row.end(), call.args.begin(), call.args.end());
            seen.push_back(row);
        }
        EXPECT_EQ(seen, c.reports);
        // The same state again changes nothing and reports nothing.
        const size_t fits = w.fittedScreens.size();
        // Entering the current state again must not count as a new page view or fit the window
        // again.
        w.SetUiState(c.state);
        EXPECT_EQ(events.Calls().size(), c.reports.size());
        EXPECT_EQ(w.fittedScreens.size(), fits);
    }
}

TEST_F(GuiControllerTest, ProgressZonesSpanTheirShareOfTheBar) {
    FakeWindow& w = Make(true);
    struct Case {
        int32_t zone;
        float fraction, progress;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fraction is placed between the ends of the zone's span. ZONE_REPLACESETUP runs from 0.05
    // to 0.25, so 7.0 is clamped to 1 and gives 0.25, while -3.0 is clamped to 0 and gives 0.05.
    // ZONE_NONE and ZONE_DONE give 0 and 1 whatever the fraction is.
    const Case cases[] = {
        {ZONE_UPDATEAGENT, 0.5f, 0.55f},
        {ZONE_INSTALLCLIENT_WEB, 1.0f, 0.9f},
        {ZONE_INSTALLCLIENT_DISC_START, 0.25f, 0.75f},  // runs backwards
        {ZONE_VERSIONCHECK, 0.0f, 0.0f},
        {ZONE_UPDATECLIENT_WEB, 0.5f, 0.95f},
        {ZONE_NONE, 0.7f, 0.0f},
        {ZONE_DONE, 0.3f, 1.0f},
        {ZONE_REPLACESETUP, 7.0f, 0.25f},  // fractions are clamped to 0..1
        {ZONE_REPLACESETUP, -3.0f, 0.05f},
        {ZONE_REPLACESETUP, nan, 0.05f},  // NaN counts as 0
    };
    for (const Case& c : cases) {
        w.SetProgress(c.zone, c.fraction);
        EXPECT_EQ(w.GetProgressZone(), c.zone);
        EXPECT_FLOAT_EQ(w.GetProgress(), c.progress)
            << "zone " << c.zone << " fraction " << c.fraction;
    }
    // A zone outside the table is stored, and the bar stays.
    w.SetProgress(99, 0.5f);
    EXPECT_EQ(w.GetProgressZone(), 99);
    // 0.05 is left over from the last row of the table, the NaN one; a row added after it changes
    // the value expected here.
    EXPECT_FLOAT_EQ(w.GetProgress(), 0.05f);
}

TEST_F(GuiControllerTest, AZoneChangeIsLoggedOnce) {
    zvtest::ScopedLogCapture log;
    // Built after the capture starts, so the exact list below also shows that construction logs no
    // such message.
    FakeWindow& w = Make(true);
    w.SetProgress(ZONE_INSTALLAGENT, 0.1f);
    // Same zone with a new fraction: the bar moves, but nothing is logged.
    w.SetProgress(ZONE_INSTALLAGENT, 0.2f);
    w.SetProgress(ZONE_DONE, 0.0f);
    EXPECT_EQ(log.Messages(2),
              (std::vector<std::string>{"Progress zone changed to:  ZONE_INSTALLAGENT",
                                        "Progress zone changed to: ZONE_DONE"}));
}

TEST_F(GuiControllerTest, StatusTextsByZoneAndFlags) {
    struct Case {
        int32_t zone;
        bool quit, wait;
        const char* key;  // null: the empty text
    };
    // The last three rows fix the precedence: a quit beats the register wait, and the wait beats
    // the zone's own text.
    const Case cases[] = {
        {ZONE_NONE, false, false, nullptr},
        {ZONE_VERSIONCHECK, false, false, "Checking_Version"},
        {ZONE_REPLACESETUP, false, false, "Downloading_Setup"},
        {ZONE_INSTALLAGENT, false, false, "Updating_Agent"},
        {ZONE_UPDATEAGENT, false, false, "Updating_Agent"},
        {ZONE_UPDATECLIENT, false, false, "Updating_Client"},
        {ZONE_INSTALLCLIENT_DISC_START, false, false, nullptr},
        {ZONE_INSTALLCLIENT_DISC, false, false, "Installing_Client"},
        {ZONE_UPDATECLIENT_DISC, false, false, "Updating_Client"},
        {ZONE_INSTALLCLIENT_WEB_START, false, false, nullptr},
        {ZONE_INSTALLCLIENT_WEB, false, false, "Installing_Client"},
        {ZONE_UPDATECLIENT_WEB, false, false, "Updating_Client"},
        {ZONE_DONE, false, false, "Launching_Client"},
        {ZONE_DONE, false, true, "Updating_Wait"},
        {ZONE_DONE, true, true, "Close_Waiting"},
    };
    for (LocaleCode locale : {kLocaleEnUS, kLocaleZhCN}) {
        SelectLocale(locale);
        for (const Case& c : cases) {
            // A new window for each case, because a requested quit would otherwise carry over into
            // the following ones.
            FakeWindow& w = Make(true);
            w.SetProgress(c.zone, 0);
            w.SetRegisterWait(c.wait);
            if (c.quit) w.RequestQuit();
            // Called directly, so the text is checked without ticks, screens or the refresh
            // interval.
            w.RefreshStatus();
            EXPECT_EQ(w.GetStatusText(), c.key ? Tr(c.key) : "") << "zone " << c.zone;
            if (c.key) {
                // Guards the comparison above: if the key yielded an empty text on both sides, it
                // would pass without proving anything.
                EXPECT_FALSE(Tr(c.key).empty());
            }
        }
        // A zone outside the table leaves the text as it was.
        FakeWindow& w = Make(true);
        w.SetProgress(ZONE_REPLACESETUP, 0);
        w.RefreshStatus();
        // No entry for zone 42, so the text of the previous zone has to survive the refresh.
        w.SetProgress(42, 0);
        w.RefreshStatus();
        EXPECT_EQ(w.GetStatusText(), Tr("Downloading_Setup"));
    }
    SelectLocale(kLocaleZhCN);
    // Compares with a literal, where the loop compares two lookups; this shows that the locale
    // switch really changes the table in use.
    EXPECT_EQ(Tr("Launching_Client"), "正在启动 Halvane");
}

TEST_F(GuiControllerTest, TheInstallScreenShowsTheTruncatedPercentageAndHidesTheBarWhenDone) {
    struct Case {
        LocaleCode locale;
        int32_t zone;
        float fraction;
        const char* progressText;
        const char* zoneText;
        bool barVisible;
    };
    // The zone ends at 0.9, so a fraction of 0.429 / 0.9 puts the bar at 0.429. That is 42.9
    // percent, shown as 42; rounding would show 43.
    const Case cases[] = {
        {kLocaleEnUS, ZONE_INSTALLCLIENT_WEB, 0.429f / 0.9f, "Installing Halvane... (42%)",
         "Installing_Client", true},
        {kLocaleZhCN, ZONE_INSTALLCLIENT_WEB, 0.429f / 0.9f, "正在安装 Halvane……（42%）",
         "Installing_Client", true},
        {kLocaleEnUS, ZONE_DONE, 0.0f, "Starting Halvane", nullptr, false},
        {kLocaleZhCN, ZONE_DONE, 0.0f, "正在启动 Halvane", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progressText);
        SelectLocale(c.locale);
        FakeWindow& w = Make(true);
        TickAt(5000);
        w.SetUiState(UISTATE_RUNNING_INSTALL_PROGRESS);
        // Has to follow the state change, since entering the install state resets the zone and the
        // bar.
        w.SetProgress(c.zone, c.fraction);
        TickAt(5001);
        Widget& bar = w.Active().widgets["install_progress"];
        EXPECT_EQ(w.Active().widgets["install_progress_text"].text, c.progressText);
        EXPECT_EQ(w.Active().widgets["install_zone_text"].text, c.zoneText ? Tr(c.zoneText) : "");
        EXPECT_EQ(bar.visible, c.barVisible);
        // The bar holds a share from 0 to 1, not 0 to 100, and it is still written when the done
        // state hides it.
        EXPECT_DOUBLE_EQ(bar.percent, static_cast<double>(w.GetProgress()));
    }
}

TEST_F(GuiControllerTest, TheBootstrapTextRefreshesEvery100MillisecondsWithCyclingDots) {
    FakeWindow& w = Make(true);
    TickAt(5000);  // 5000 / 500 % 4 = 2 dots
    FakeScreen& screen = w.Active();
    const std::string status = Tr("Checking_Version");
    EXPECT_EQ(screen.widgets["bootstrap_text"].text, status + "..");
    w.SetRegisterWait(true);
    w.SetProgress(ZONE_VERSIONCHECK, 0.5f);
    TickAt(5099);  // the text waits; the bar does not
    EXPECT_EQ(screen.widgets["bootstrap_text"].text, status + "..");
    // Half of a zone that spans 0 to 0.05. The expected value is a float widened to double, as the
    // bar's is; the double literal 0.025 lies too far from it for this comparison.
    EXPECT_DOUBLE_EQ(screen.widgets["bootstrap_progress"].percent, static_cast<double>(0.025f));
    const std::string waiting = Tr("Updating_Wait");
    struct Step {
        uint32_t time;
        const char* dots;
    };
    // The dots are time / 500 % 4: 5500 gives 11 % 4 = 3 and 6000 gives 12 % 4 = 0. A skipped
    // refresh does not restart the 100 ms: 7090 is due because it is 100 ms after 6990, although
    // 7010 lies in between.
    for (const Step s : {Step{5100, ".."}, Step{5500, "..."}, Step{6000, ""}, Step{6990, "."},
                         Step{7010, "."},  // two dots are due, but the last refresh was 20 ms ago
                         Step{7090, ".."}, Step{7600, "..."}, Step{8000, ""}}) {
        TickAt(s.time);
        EXPECT_EQ(screen.widgets["bootstrap_text"].text, waiting + s.dots) << s.time;
    }
}

TEST_F(GuiControllerTest, TheQueueRunsInPushOrderAndWorkPostedMeanwhileWaits) {
    FakeWindow& w = Make(true);
    std::vector<int> ran;
    // The first task posts another while the queue is being drained. That one joins the next
    // tick's batch, so a task that keeps posting itself cannot hold up a tick forever.
    w.PostUiTask([&] {
        ran.push_back(1);
        w.PostUiTask([&] { ran.push_back(3); });
    });
    w.PostUiTask(nullptr);  // an empty function is skipped
    w.PostUiTask([&] { ran.push_back(2); });
    TickAt(5000);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    TickAt(5001);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    // An extra tick proves that tasks already run are not run again.
    TickAt(5002);
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(GuiControllerTest, WhileTheControllerLockIsHeldTheTickNeitherRefreshesNorRepaints) {
    FakeWindow& w = Make(true);
    TickAt(5000);
    w.SetUiState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAt(5001);
    // Taken after the install screen's first tick, so that screen's first frame is already
    // counted.
    const int repaints = w.repaints;
    w.SetProgress(ZONE_INSTALLCLIENT_WEB, 0.5f);
    std::mutex& lock = w.ControllerLock();
    std::thread holder([&] {
        std::lock_guard<std::mutex> hold(lock);
        TickAt(5002);
    });
    holder.join();
    EXPECT_EQ(w.repaints, repaints);
    EXPECT_EQ(w.Active().widgets["install_progress"].percent, 0.0);
    // The progress set earlier is not lost: this tick copies it to the bar, 0.5 of a zone ending
    // at 0.9 being 0.45, and paints exactly once.
    TickAt(5003);
    EXPECT_EQ(w.repaints, repaints + 1);
    EXPECT_DOUBLE_EQ(w.Active().widgets["install_progress"].percent, static_cast<double>(0.45f));
}

// The Part repaints on every tick; this controller only when something drawn changed. Each
// tick, the last frame presented must be the one the Part would present now.
TEST_F(GuiControllerTest, FramesArePresentedOnlyWhenTheyChangeAndMatchEveryTicksFrame) {
    FakeWindow& w = Make(false);
    // A copy of the widgets as they were at the last repaint. If a widget changes later without a
    // repaint, the copy and the live screen differ and the check reports a stale frame.
    std::map<std::string, Widget, std::less<>> presented;
    std::string presentedScreen;
    int lastRepaints = 0;
    auto check = [&](uint32_t time) {
        TickAt(time);
        if (w.repaints != lastRepaints) {
            lastRepaints = w.repaints;
            presentedScreen = w.GetActiveScreenName();
            presented = w.GetActiveScreen() ? w.Active().widgets : decltype(presented){};
        }
        // Nothing can be stale while the window is still hidden and has no screen.
        if (!w.GetActiveScreen()) return;
        EXPECT_EQ(presentedScreen, w.GetActiveScreenName()) << time;
        EXPECT_TRUE(presented == w.Active().widgets) << "stale frame at " << time;
    };
    uint32_t t = 5000;
    // Covers the hidden phase in steps of 7 ms and ends with t at 6505, so the first check of the
    // next loop is the one that shows the bootstrap screen.
    for (; t < 6500; t += 7) check(t);
    // Forty ticks 13 ms apart, with a change at a few of them, so quiet ticks, text refreshes and
    // a change of screen all occur.
    for (int step = 0; step < 40; ++step, t += 13) {
        if (step == 10) w.SetProgress(ZONE_UPDATEAGENT, 0.5f);
        if (step == 20)
            w.PostUiTask([&w] { w.SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
        if (step == 25) w.SetProgress(ZONE_INSTALLCLIENT_WEB, 0.3f);
        if (step == 30) w.SetProgress(ZONE_DONE, 1.0f);
        check(t);
    }
    const int afterRun = w.repaints;
    for (int i = 0; i < 100; ++i) check(t + static_cast<uint32_t>(i));
    EXPECT_EQ(w.repaints, afterRun);  // an idle install screen presents nothing new
    // The limits are loose on purpose of the count: fewer repaints than the 40 ticks above means
    // quiet ticks were skipped, and more than 3 means that changes did get painted.
    EXPECT_LT(afterRun, 40);
    EXPECT_GT(afterRun, 3);
}

TEST_F(GuiControllerTest, ScreensAreLoadedOnceAndAMissingOneIsEmpty) {
    FakeWindow& w = Make(true);
    IScreen* first = w.GetScreen("install");
    EXPECT_EQ(w.GetScreen("install"), first);
    IScreen* missing = w.GetScreen("missing");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->HasWidget("install_progress"));
    EXPECT_EQ(w.GetScreen("missing"), missing);
    EXPECT_EQ(loads_, (std::vector<std::string>{"install", "missing"}));
}

TEST_F(GuiControllerTest, ScreenWidgetsFollowTheToolFlagTheModeAndTheLocale) {
    struct Case {
        const char* name;
        bool velmora, setupMode;
        const char* locale;
        bool logo, header, space, uninstall;
    };
    // The widgets start out visible, so each false is something the controller hid. The tool flag
    // swaps the logo for the header, and either the tool flag or launcher mode hides the space
    // text.
    const Case cases[] = {
        {"setup", false, true, "enUS", true, false, true, false},
        {"tool", true, true, "enUS", false, true, false, false},
        {"launcher mode", false, false, "enUS", true, false, false, false},
        {"korean", false, true, "KOKR", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work_->velmora = c.velmora;
        work_->locale = c.locale;
        FakeWindow& w = Make(c.setupMode);
        w.SetActiveScreen("splash");
        FakeScreen& s = w.Active();
        EXPECT_EQ(s.widgets["install_logo"].visible, c.logo);
        EXPECT_EQ(s.widgets["install_header"].visible, c.header);
        EXPECT_EQ(s.widgets["game_required_space_description"].visible, c.space);
        EXPECT_EQ(s.widgets["uninstall_instructions_header"].visible, c.uninstall);
        EXPECT_EQ(s.widgets["uninstall_instructions_border"].visible, c.uninstall);
        EXPECT_EQ(s.widgets["uninstall_instructions_description"].visible, c.uninstall);
        EXPECT_EQ(s.widgets["uninstall_instructions_description"].text,
                  c.uninstall ? Tr("Uninstall_Description_Win") : "");
        EXPECT_FALSE(s.widgets["mac_close_button"].visible);
        EXPECT_FALSE(s.widgets["mac_minimize_button"].visible);
        // A different screen object with the same widgets, so it shows what the controller leaves
        // alone outside splash and install.
        w.SetActiveScreen("bootstrap");
        EXPECT_TRUE(w.Active().widgets["install_logo"].visible);  // only splash and install
        EXPECT_FALSE(w.Active().widgets["mac_close_button"].visible);
    }
    // The space text stays hidden once hidden.
    work_->velmora = false;
    FakeWindow& w = Make(true);
    // Loads the splash screen into the cache and hides the text before the screen is activated. In
    // this setup case activation would leave a visible text visible, so the check shows that it
    // does not turn a hidden one back on.
    static_cast<FakeScreen*>(w.GetScreen("splash"))
        ->widgets["game_required_space_description"]
        .visible = false;
    w.SetActiveScreen("splash");
    EXPECT_FALSE(w.Active().widgets["game_required_space_description"].visible);
}

// The writer alternates between two errors that differ in all three fields. A reader that caught
// half of each would see a code whose message or flag belongs to the other.
TEST_F(GuiControllerTest, TheErrorIsPublishedWhole) {
    FakeWindow& w = Make(true);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            w.SetError(i % 2 ? ControllerError{"BTS-1", std::string(100, 'a'), true}
                             : ControllerError{"AGT-2", std::string(3, 'b'), false});
    });
    for (int i = 0; i < 20000; ++i) {
        const ControllerError e = w.GetError();
        // The writer may not have set its first error yet.
        if (e.codeText.empty()) continue;
        const bool first = e.codeText == "BTS-1";
        ASSERT_EQ(e.message, first ? std::string(100, 'a') : std::string(3, 'b'));
        ASSERT_EQ(e.messageBox, first);
    }
    stop = true;
    writer.join();
}

// A worker that calls into the controller until the work side is released, and makes at least
// one call while that is under way.
struct PostingWork : FakeWork {
    explicit PostingWork(std::atomic<int>* made) : made(made) {}
    // Requires that Start was called; without a running worker the count would not rise and the
    // wait would not end.
    ~PostingWork() override {
        // Waits for two more counts because the first may belong to a call that was already
        // finished but not yet counted. The second must then have begun after this point, during
        // the release.
        const int at = *made;
        while (*made < at + 2) std::this_thread::yield();
        stop = true;
        // The thread has to end before the members go: it reads stop, and destroying a std::thread
        // that is still joinable terminates the program.
        worker.join();
    }
    // Separate from the constructor because the work is created while the window is still being
    // built; the thread may use the window only once it is complete.
    void Start(IGuiController* gui) {
        worker = std::thread([this, gui] {
            while (!stop) {
                gui->PostUiTask([] {});
                // Counted after the call returns, so once the thread is joined the number equals
                // the calls completed.
                ++*made;
            }
        });
    }
    std::atomic<int>* made;
    std::atomic<bool> stop{false};
    std::thread worker;
};

// A window counts the calls that reach it and releases the work side first when torn down.
class ReleasingWindow : public FakeWindow {
  public:
    ReleasingWindow(GuiControllerParts parts, std::atomic<int>* seen)
        : FakeWindow(std::move(parts)), seen_(seen) {}
    // Runs while the object is still a ReleasingWindow, so the worker's calls reach the override
    // below until the join. Left to the base destructor, late calls would bypass it and the two
    // counters would differ.
    ~ReleasingWindow() override { ReleaseWork(); }
    void PostUiTask(std::function<void()> task) override {
        GuiController::PostUiTask(std::move(task));
        ++*seen_;
    }

  private:
    std::atomic<int>* seen_;
};

TEST_F(GuiControllerTest, AWorkerCallingIntoTheWindowWhileItIsTornDownFindsItWhole) {
    std::atomic<int> made{0}, seen{0};
    PostingWork* work = nullptr;
    GuiControllerParts parts;
    parts.makeBootstrap = [&](IGuiController*) {
        auto created = std::make_shared<PostingWork>(&made);
        // A plain pointer leaves the window as the only owner, so ReleaseWork destroys the work
        // and joins its thread. Holding a shared_ptr here would keep the worker running after the
        // window is gone.
        work = created.get();
        return created;
    };
    parts.now = [this] { return clock_; };
    auto window = std::make_unique<ReleasingWindow>(std::move(parts), &seen);
    work->Start(window.get());
    window.reset();
    // The work's destructor waits for two further calls, so at least two have been made by now.
    EXPECT_GT(made.load(), 1);
    // Equal counters mean that each call found the complete window, including those made during
    // the teardown.
    EXPECT_EQ(seen.load(), made.load());
}

TEST(FormatPercentText, ReplacesTheNumberAndThePercentSignOnly) {
    EXPECT_EQ(FormatPercentText("Installing (%d%%)", 42), "Installing (42%)");
    // Only the first "%d" is replaced; the second stays as text, since there is just one number to
    // give.
    EXPECT_EQ(FormatPercentText("%d %d", 1), "1 %d");
    EXPECT_EQ(FormatPercentText("%s and %n", 1), "%s and %n");
    // A single percent sign at the end is kept, with no read past the end of the text.
    EXPECT_EQ(FormatPercentText("100%", 1), "100%");
}

TEST(UiStateName, NamesEveryStateAndUnknown) {
    // Uses plain numbers instead of the constants, so a change in the order of the states fails
    // here. 7 and -1 lie just outside the two ends of the range.
    EXPECT_STREQ(UiStateName(0), "UISTATE_RUNNING_INVISIBLE");
    EXPECT_STREQ(UiStateName(4), "UISTATE_RUNNING_INSTALL_PROGRESS");
    EXPECT_STREQ(UiStateName(6), "UISTATE_SHUTDOWN");
    EXPECT_STREQ(UiStateName(7), "Unknown");
    EXPECT_STREQ(UiStateName(-1), "Unknown");
}

}  // namespace
}  // namespace Bootstrapper
