#include "gui/bootstrap_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bootstrapper/crash_report.h"
#include "gui/gui_controller.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"
#include "support/setup_events_fake.h"
#include "support/setup_flow_fakes.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

namespace fs = std::filesystem;
constexpr char kExeName[] = "Kelvorn China Setup.exe";

void IgnoreCrashConfiguration(const std::string&, int32_t) {}

// A window over the real work side: records what it was asked to do.
class RecordingWindow : public GuiController {
  public:
    explicit RecordingWindow(GuiControllerParts parts) : GuiController(std::move(parts)) {}
    std::vector<std::string> shown;
    int closes = 0;
    bool runningAtClose = true;
    std::atomic<bool> runningAtFinish{false};

    // The thread's last call into the controller: the work side must still count as running,
    // or the window could close and be freed while the call is under way.
    void SetFinished() override {
        runningAtFinish = Work().IsRunning();
        GuiController::SetFinished();
    }

    void FitWindowToScreen() override { shown.push_back(GetActiveScreenName()); }
    bool ChooseFolder(std::string&, const std::string&) override { return false; }
    void RefreshError() override {}
    void Repaint() override {}
    void ShowMessageBox() override {}
    void Close() override {
        ++closes;
        runningAtClose = Work().IsRunning();
    }
    void Quit() override { RequestQuit(); }
    void DragWindow(float, float) override {}
    void MinimizeWindow() override {}
};

// The controller makes the real Bootstrap (scripted updater and agent, a temporary machine)
// and ticks until the run has ended and the window is closed.
TEST(BootstrapWork, ARunFromTheControllersTicksToTheClose) {
    zvtest::TempDir dir;
    zvtest::ScopedMachineRoot machine;
    zvtest::FakeSystemInfo system((dir.path() / "Downloads" / kExeName).string());
    zvtest::FakeSetupEvents events;
    zvtest::ScopedLogCapture log;
    zvtest::FakeSetupEnvironment environment;
    const fs::path data = dir.path() / "data";
    zvtest::WriteFile(dir.path() / "Downloads" / kExeName, "setup");
    zvtest::WriteFile(data / "Agent" / "Agent.exe", "agent");
    zvtest::WriteFile(data / "Agent" / "Agent.100" / "Agent.exe", "agent");
    environment.versions[(data / "Agent" / "Agent.exe").string()] = {1, 0, 0, 100};
    const CrashReportConfigurer previous = SetCrashReportConfigurer(&IgnoreCrashConfiguration);

    BootstrapParts parts;
    parts.arguments = {system.path, "--hlvndir=" + data.string(), "--locale=zhCN"};
    parts.environment = &environment;
    parts.makeUpdater = [](IGuiController*, std::shared_ptr<Locator>) {
        return std::make_unique<zvtest::FakeUpdater>();
    };
    parts.makeAgentManager = [](std::shared_ptr<LaunchManager> launchManager,
                                std::shared_ptr<Locator>) {
        return std::make_unique<zvtest::FakeAgentManager>(launchManager);
    };
    {
        GuiControllerParts controllerParts;
        controllerParts.makeBootstrap = MakeBootstrapFactory(std::move(parts));
        RecordingWindow window(std::move(controllerParts));
        EXPECT_TRUE(window.Work().IsSetupMode());
        EXPECT_EQ(window.GetInvisibleDelay(), 0u);
        EXPECT_EQ(window.Work().GetLocale(), "zhCN");
        // Setup mode shows its first screen on the first tick; tick once before the thread
        // starts, so a run that ends at once cannot finish before that tick.
        window.Update();
        ASSERT_TRUE(window.StartBootstrapThread());
        EXPECT_FALSE(window.StartBootstrapThread());  // one thread; the refusal changes nothing
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (window.closes == 0 && std::chrono::steady_clock::now() < deadline) {
            window.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(window.closes, 1);
        EXPECT_FALSE(window.runningAtClose);
        EXPECT_TRUE(window.runningAtFinish);
        EXPECT_EQ(window.GetUiState(), UISTATE_SHUTDOWN);
        EXPECT_EQ(window.shown, std::vector<std::string>{"bootstrap"});
        EXPECT_EQ(window.GetError().codeText, "");
        EXPECT_EQ(window.GetProgressZone(), ZONE_DONE);
        EXPECT_FLOAT_EQ(window.GetProgress(), 1.0f);
        EXPECT_EQ(events.Calls("ReportSessionStop").size(), 1u);
    }
    SetCrashReportConfigurer(previous);
}

}  // namespace
}  // namespace Bootstrapper
