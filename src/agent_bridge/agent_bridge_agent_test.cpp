// The bridge over the real agent client against the stand-in agent, over HTTP and the pipe.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/transport/agent_request.h"
#include "agent_bridge/agent_manager_bridge.h"
#include "json/getters.h"
#include "json/reader.h"
#include "platform/process/process_exit.h"
#include "support/gui_controller_fake.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<json::Object> ReadLog(const fs::path& path) {
    std::vector<json::Object> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        json::Object object;
        json::Reader::Read(line, object);
        lines.push_back(std::move(object));
    }
    return lines;
}

std::string Text(const json::Object& object, const char* name) {
    std::string value;
    json::GetJsonString(object, name, value);
    return value;
}

class BridgeAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::path setup = dir_.path() / "setup";
        setupExe_ = setup / "Setup.exe";
        zvtest::WriteFile(setupExe_, "setup");
        fs::path folder = setup / "Apps" / "Halvane" / "Agent";
        fs::create_directories(folder);
        fs::copy_file(ZV_AGENT_EXE, folder / "Agent.exe");
        fs::copy_file(ZV_HALVANE_STUB, folder / "Halvane");
        fs::permissions(folder / "Agent.exe", fs::perms(0755));
        fs::permissions(folder / "Halvane", fs::perms(0755));
        log_ = folder / "requests.log";
        fs::create_directories(root_.path() / "Program Files");
        data_ = dir_.path() / "data";
        fs::create_directories(data_);
        zvtest::WriteFile(folder / "Agent.scenario.json",
                          "{\"port\": 0, \"request_log\": \"" + log_.string() +
                              "\", \"idle_exit_seconds\": 60, \"progress_steps\": 2}");
        locator_ = std::make_shared<Bootstrapper::Locator>();
        locator_->SetProcessPath(setupExe_.string());
        locator_->SetLocale("zhCN");
        locator_->SetHlvnDir(data_.string(), true);
        locator_->SetDiscFolder(data_.string());
        launchManager_ = std::make_shared<Bootstrapper::LaunchManager>(locator_);
        bridge_ = std::make_unique<Bootstrapper::AgentManagerBridge>(launchManager_, locator_);
    }
    void TearDown() override {
        bridge_.reset();
        for (json::Object& line : ReadLog(log_)) {
            if (Text(line, "event") != "start") continue;
            double pid = 0;
            json::GetJsonDouble(line, "pid", pid);
            if (pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0)
                platform::process::WaitForProcessExit(static_cast<uint32_t>(pid), 5000);
        }
    }

    // The requests after the status checks, as "METHOD PATH".
    std::vector<std::string> Requests() {
        std::vector<std::string> out;
        for (json::Object& line : ReadLog(log_)) {
            if (!Text(line, "event").empty()) continue;
            std::string request = Text(line, "method") + " " + Text(line, "path");
            if (request == "GET /agent") continue;
            out.push_back(request);
        }
        return out;
    }
    std::string FirstBody(const std::string& method, const std::string& path) {
        for (json::Object& line : ReadLog(log_))
            if (Text(line, "method") == method && Text(line, "path") == path)
                return Text(line, "body");
        return "";
    }

    void Everything(int32_t mode, bool quiet);

    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot root_;
    fs::path setupExe_;
    fs::path log_;
    fs::path data_;
    zvtest::FakeGuiController gui_;
    std::shared_ptr<Bootstrapper::Locator> locator_;
    std::shared_ptr<Bootstrapper::LaunchManager> launchManager_;
    std::unique_ptr<Bootstrapper::AgentManagerBridge> bridge_;
};

void BridgeAgentTest::Everything(int32_t mode, bool quiet) {
    bridge_->StartAgent(mode, "session-7");
    EXPECT_FALSE(bridge_->GetAgentUserId().empty());

    // The window: shows the forms it is given and confirms the first it sees.
    std::atomic<bool> done{false};
    std::thread ui([&] {
        bool confirmed = false;
        while (!done) {
            gui_.RunUiTasks();
            if (!confirmed && !gui_.ShownForms().empty()) {
                bridge_->ConfirmInstall();
                confirmed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    bridge_->InstallLauncher(&gui_, "http://patch.example/halvane", "Halvane", "zhCN", "CN", quiet,
                             "");
    done = true;
    ui.join();
    EXPECT_NO_THROW(bridge_->TrackFatalError());
    // A form that already holds the silent answers goes to the window (each time it comes).
    EXPECT_EQ(gui_.ShownForms().empty(), quiet);
    EXPECT_EQ(gui_.RequestedUiState(), Bootstrapper::UISTATE_RUNNING_INSTALL_PROGRESS);

    auto calls = gui_.ProgressCalls();
    ASSERT_FALSE(calls.empty());
    float last = 0;
    for (const auto& call : calls) {
        EXPECT_EQ(call.zone, Bootstrapper::ZONE_INSTALLCLIENT_WEB);
        EXPECT_GE(call.fraction, last);
        last = call.fraction;
    }
    EXPECT_FLOAT_EQ(last, 1.0f);

    const fs::path folder = quiet ? data_ / "Halvane" : root_.path() / "Program Files" / "Halvane";
    EXPECT_TRUE(fs::exists(folder / "Halvane")) << folder;

    bridge_->LaunchClient();
    json::Object recorded;
    for (int i = 0; i < 200 && !fs::exists(folder / "launch-args.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    json::Reader::Read(zvtest::ReadFile(folder / "launch-args.json"), recorded);
    const json::Array& arguments = recorded["arguments"].AsArray();
    std::vector<std::string> got;
    for (const auto& argument : arguments) got.push_back(argument.AsString().Value());
    std::vector<std::string> expected = bridge_->BuildLaunchArguments();
    EXPECT_EQ(got, expected);
    EXPECT_NE(std::find(got.begin(), got.end(), "--setregion=CN"), got.end());

    // An update runs to its end; the launcher on disk registers by its folder.
    bridge_->UpdateClient(&gui_);
    EXPECT_NO_THROW(bridge_->TrackFatalError());
    EXPECT_EQ(gui_.ProgressCalls().back().zone, Bootstrapper::ZONE_UPDATECLIENT_WEB);
    bridge_->RegisterLauncherFolder(&gui_, folder.string());
    EXPECT_NO_THROW(bridge_->TrackFatalError());

    bridge_.reset();
    std::vector<std::string> requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "POST /agent");
    EXPECT_NE(FirstBody("POST", "/agent").find("\"opt_in_feedback\" : true"), std::string::npos)
        << FirstBody("POST", "/agent");
    EXPECT_EQ(requests.back(), "DELETE /agent");
    EXPECT_NE(std::find(requests.begin(), requests.end(), "GET /game"), requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), "POST /install"), requests.end());
    for (const char* request :
         {"POST /gamesession", "POST /update", "POST /register", "GET /game/halvane"})
        EXPECT_NE(std::find(requests.begin(), requests.end(), request), requests.end()) << request;
    for (json::Object& line : ReadLog(log_)) {
        if (!Text(line, "event").empty() || Text(line, "path") == "/agent") continue;
        EXPECT_EQ(Text(line, "transport"), mode == Agent::kTransportNamedPipe ? "pipe" : "http")
            << Text(line, "path");
    }
}

TEST_F(BridgeAgentTest, InstallAnsweredByTheWindowAndLaunchOverHttp) {
    Everything(Agent::kTransportCurl, false);
}

TEST_F(BridgeAgentTest, QuietInstallAndLaunchOverThePipe) {
    Everything(Agent::kTransportNamedPipe, true);
}

}  // namespace
