// The bridge over the real agent client against the stand-in agent, over HTTP and the pipe.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/transport/agent_request.h"
#include "agent_bridge/agent_manager_bridge.h"
#include "json/getters.h"
#include "json/reader.h"
#include "platform/process/process_exit.h"
#include "support/agent_install_support.h"
#include "support/agent_request_log.h"
#include "support/gui_controller_fake.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using zvtest::ReadAgentLog;
const auto& Text = zvtest::LogText;

class BridgeAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::path setup = dir_.path() / "setup";
        setupExe_ = setup / "Setup.exe";
        zvtest::WriteFile(setupExe_, "setup");
        fs::path folder = setup / "Apps" / "Halvane" / "Agent";
        log_ = folder / "requests.log";
        fs::create_directories(root_.path() / "Program Files");
        data_ = dir_.path() / "data";
        fs::create_directories(data_);
        agentExe_ = zvtest::InstallStandInAgent(
            folder, ZV_AGENT_EXE, ZV_HALVANE_STUB,
            zvtest::LoggedAgentScenario(log_, "\"idle_exit_seconds\": 60" + ScenarioExtra()));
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
        KillAgents();
    }
    virtual std::string ScenarioExtra() { return ", \"progress_steps\": 2"; }
    void KillAgents() {
        for (json::Object& line : ReadAgentLog(log_)) {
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
        for (json::Object& line : ReadAgentLog(log_)) {
            if (!Text(line, "event").empty()) continue;
            std::string request = Text(line, "method") + " " + Text(line, "path");
            if (request == "GET /agent") continue;
            out.push_back(request);
        }
        return out;
    }
    std::string FirstBody(const std::string& method, const std::string& path) {
        for (json::Object& line : ReadAgentLog(log_))
            if (Text(line, "method") == method && Text(line, "path") == path)
                return Text(line, "body");
        return "";
    }

    void Everything(int32_t mode, bool quiet);

    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot root_;
    fs::path setupExe_;
    fs::path agentExe_;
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
    for (json::Object& line : ReadAgentLog(log_)) {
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

// A listener that issues a command from its callback, on the client's worker.
class NestingListener : public Agent::AgentListener {
  public:
    explicit NestingListener(Agent::AgentManager& client) : client_(client) {}
    void OnGamesList(const std::vector<std::string>&) override {
        if (listed) return;
        client_.CreateShortcut("kvcn", "Kelvorn");
        nestedRan = client_.FindGame("kvcn") &&
                    client_.FindGame("kvcn")->FindOperation(Agent::kOpCreateShortcut);
        listed = true;
    }
    std::atomic<bool> listed{false};
    std::atomic<bool> nestedRan{false};

  private:
    Agent::AgentManager& client_;
};

TEST_F(BridgeAgentTest, TheClientRunsCommandsFromItsCallbacksAtOnceAndLooksUpAfresh) {
    Bootstrapper::AgentClientParams params;
    params.branch = "default";
    params.basePath = setupExe_.string();
    params.locale = "zhCN";
    params.transport = Agent::kTransportCurl;
    std::unique_ptr<Agent::AgentManager> client = Bootstrapper::MakeAgentClient(params);
    NestingListener listener(*client);
    client->AddListener(&listener);
    client->Start();
    for (int i = 0; i < 500 && !listener.listed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(listener.listed);
    EXPECT_TRUE(listener.nestedRan);

    auto statusChecks = [&] {
        size_t n = 0;
        for (json::Object& line : ReadAgentLog(log_))
            n += Text(line, "method") == "GET" && Text(line, "path") == "/agent";
        return n;
    };
    size_t before = statusChecks();
    EXPECT_EQ(client->GetAgentVersion(), "2.6.0.318");
    EXPECT_EQ(statusChecks(), before + 1);
    client->GetAgentSession();
    EXPECT_EQ(statusChecks(), before + 2);
    EXPECT_FALSE(client->GetAgentUserId().empty());
    EXPECT_EQ(statusChecks(), before + 2);

    client->Stop();
    std::vector<std::string> requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "POST /agent");
    EXPECT_EQ(requests.back(), "DELETE /agent");
    client->RemoveListener(&listener);
}

// A slow install, so that the agent can be lost part-way.
class LostAgentTest : public BridgeAgentTest {
  protected:
    std::string ScenarioExtra() override {
        return ", \"progress_steps\": 30, \"progress_step_ms\": 100";
    }
};

TEST_F(LostAgentTest, AnAgentKilledMidInstallThatCannotBeStartedAgainEndsTheInstall) {
    bridge_->StartAgent(Agent::kTransportCurl, "");
    std::atomic<bool> killed{false};
    gui_.onProgress = [&](int32_t, float) {
        if (killed.exchange(true)) return;
        fs::remove(agentExe_);
        KillAgents();
    };
    auto start = std::chrono::steady_clock::now();
    try {
        bridge_->InstallLauncher(&gui_, "http://patch.example/halvane", "Halvane", "zhCN", "CN",
                                 true, "");
        FAIL() << "the install went on without the agent";
    } catch (const Bootstrapper::AgentException& e) {
        EXPECT_TRUE(e.agentCode == 1 || e.agentCode == 2) << e.agentCode;
    }
    EXPECT_TRUE(killed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(LostAgentTest, AnAgentKilledMidInstallAndStartedAgainEndsTheLostInstallInError) {
    bridge_->StartAgent(Agent::kTransportCurl, "");
    std::atomic<bool> killed{false};
    gui_.onProgress = [&](int32_t, float) {
        if (!killed.exchange(true)) KillAgents();
    };
    auto start = std::chrono::steady_clock::now();
    int32_t code = 0;
    try {
        bridge_->InstallLauncher(&gui_, "http://patch.example/halvane", "Halvane", "zhCN", "CN",
                                 true, "");
    } catch (const Bootstrapper::AgentException& e) {
        code = e.agentCode;
    }
    // The new agent answers the lost install's status with 404: it is not started again.
    EXPECT_EQ(code, AgentErrors::kInstallLost);
    std::vector<std::string> requests = Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /install"), 1);
    EXPECT_TRUE(killed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// The state machine's check of the launcher's game (STATE_CHECK_CLIENT): polls until the
// record is applied and no register runs; null when there is no game resource.
std::optional<Bootstrapper::ClientGameState> CheckClient(Bootstrapper::AgentManagerBridge& bridge) {
    std::optional<Bootstrapper::ClientGameState> game = bridge.GetClientGame();
    for (int i = 0; i < 100 && game && (!game->recordApplied || game->registerPending); ++i) {
        bridge.WaitForWakeUp(100);
        game = bridge.GetClientGame();
    }
    return game;
}

// A launcher on disk that the agent does not know yet is registered by its folder; the check
// that follows sees it known (the state machine launches it instead of installing anew).
TEST_F(BridgeAgentTest, ALauncherRegisteredByItsFolderIsFoundByTheNextCheck) {
    fs::path folder = data_ / "Halvane";
    fs::create_directories(folder);
    fs::copy_file(ZV_HALVANE_STUB, folder / "Halvane");
    fs::permissions(folder / "Halvane", fs::perms(0755));
    bridge_->StartAgent(Agent::kTransportCurl, "");
    std::optional<Bootstrapper::ClientGameState> game = CheckClient(*bridge_);
    ASSERT_FALSE(game && game->found);
    bridge_->RegisterLauncherFolder(&gui_, folder.string());
    EXPECT_NO_THROW(bridge_->TrackFatalError());
    game = CheckClient(*bridge_);
    ASSERT_TRUE(game.has_value());
    EXPECT_TRUE(game->recordApplied);
    EXPECT_TRUE(game->found);
}

// A folder without the launcher registers nothing: the check after it decides "not known"
// from the record's 404 (no report comes for a game that was never known).
TEST_F(BridgeAgentTest, AFolderWithoutTheLauncherRegistersNothingAndTheCheckSaysSo) {
    fs::path folder = data_ / "Halvane";
    fs::create_directories(folder);
    bridge_->StartAgent(Agent::kTransportCurl, "");
    bridge_->RegisterLauncherFolder(&gui_, folder.string());
    EXPECT_NO_THROW(bridge_->TrackFatalError());
    std::optional<Bootstrapper::ClientGameState> game = CheckClient(*bridge_);
    EXPECT_FALSE(game && (!game->recordApplied || game->found));
}

// The agent knows the launcher already.
class KnownLauncherTest : public BridgeAgentTest {
  protected:
    std::string ScenarioExtra() override {
        return ", \"products\": {\"halvane\": {\"install_dir\": \"" + data_.string() +
               "/Halvane\", \"version\": \"1.0.0.1\"}}";
    }
};

// The state machine asks for the launcher's game right after the start, as a launcher-mode
// run does; the answer must come from the agent's list and record, not from their absence.
TEST_F(KnownLauncherTest, ALauncherTheAgentKnowsIsFoundRightAfterTheStart) {
    fs::create_directories(data_ / "Halvane");
    bridge_->StartAgent(Agent::kTransportCurl, "");
    std::optional<Bootstrapper::ClientGameState> game = bridge_->GetClientGame();
    for (int i = 0; i < 100 && game && !game->recordApplied; ++i) {
        bridge_->WaitForWakeUp(100);
        game = bridge_->GetClientGame();
    }
    ASSERT_TRUE(game.has_value());
    EXPECT_TRUE(game->recordApplied);
    EXPECT_TRUE(game->found);
}

// The games list fails (500); the launcher's own record still decides, as it always does.
class NoGamesListTest : public KnownLauncherTest {
  protected:
    std::string ScenarioExtra() override {
        return KnownLauncherTest::ScenarioExtra() +
               ", \"faults\": [{\"method\": \"GET\", \"path\": \"/game\", \"status\": 500}]";
    }
};

TEST_F(NoGamesListTest, TheLauncherIsFoundByItsRecordWithoutTheGamesList) {
    fs::create_directories(data_ / "Halvane");
    bridge_->StartAgent(Agent::kTransportCurl, "");
    std::optional<Bootstrapper::ClientGameState> game = CheckClient(*bridge_);
    ASSERT_TRUE(game.has_value());
    EXPECT_TRUE(game->recordApplied);
    EXPECT_TRUE(game->found);
}

// An update of the launcher the agent runs already (started by another client); its status
// polls are slow to answer, so the first thing the new client hears of it is the record.
class RunningUpdateTest : public KnownLauncherTest {
  protected:
    std::string ScenarioExtra() override {
        return KnownLauncherTest::ScenarioExtra() +
               ", \"progress_steps\": 30, \"faults\": [{\"method\": \"GET\", "
               "\"path\": \"/update/*\", \"requests\": \"2-\", \"delay_ms\": 3000}]";
    }
};

// The record lists the running update: it is pending as soon as the record is there, so the
// state machine follows the update instead of launching into it.
TEST_F(RunningUpdateTest, AnUpdateTheAgentRunsIsPendingOnceTheRecordIsThere) {
    fs::create_directories(data_ / "Halvane");
    Bootstrapper::AgentClientParams params;
    params.branch = "default";
    params.basePath = setupExe_.string();
    params.locale = "zhCN";
    params.transport = Agent::kTransportCurl;
    {
        std::unique_ptr<Agent::AgentManager> other = Bootstrapper::MakeAgentClient(params);
        other->Start();
        other->Install("halvane", false);
        // The agent lists the update in the record once it has been polled.
        auto started = [&] {
            for (const std::string& request : Requests())
                if (request.rfind("GET /update/", 0) == 0) return true;
            return false;
        };
        for (int i = 0; i < 500 && !started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(started());
        other->Stop();
    }
    bridge_->StartAgent(Agent::kTransportCurl, "");
    std::optional<Bootstrapper::ClientGameState> game = bridge_->GetClientGame();
    for (int i = 0; i < 100 && game && !game->recordApplied; ++i) {
        bridge_->WaitForWakeUp(100);
        game = bridge_->GetClientGame();
    }
    ASSERT_TRUE(game && game->recordApplied && game->found);
    EXPECT_TRUE(bridge_->HasPendingInstall());
    EXPECT_FALSE(bridge_->HasPendingLaunch());
}

}  // namespace
