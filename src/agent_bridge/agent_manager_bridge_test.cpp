/*
 * Tests that run the bridge's blocking operations while a scripted client plays the agent. The
 * fixture starts the bridge with a factory that hands it a fake client; a test sets react_ and
 * calls an operation, the calls the bridge makes on the client reach react_, and react_ reports
 * back through the listener slots, which ends the wait. The client's worker reads react_ without a
 * lock, so a test drains the client before it replaces the function. Time comes from a fake clock
 * moved by hand, so the limits of 15 and 60 seconds pass without real waiting. The connect test
 * instead builds a real client whose agent never runs, and the disk test needs no bridge at all.
 */
#include "agent_bridge/agent_manager_bridge.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/manager/agent_manager_impl.h"
#include "agent_bridge/agent_client_fake.h"
#include "core/time/time.h"
#include "support/clock_fake.h"
#include "support/gui_controller_fake.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

using Bootstrapper::AgentManagerBridge;
using Call = zvtest::FakeAgentClient::Call;

// Fixture with a bridge that is already started on a fake client. The temporary folder serves as
// both the data folder and the disc folder, so a test turns it into a disc by writing files there.
class BridgeTest : public ::testing::Test {
  protected:
    // Time is shut down first so that nothing read from an earlier test's clock carries over into
    // this one. The bridge comes last because it takes the finished locator and launch manager,
    // and StartAgent is what makes it call the factory.
    void SetUp() override {
        Zelvarn::Time::Shutdown();
        clock_.counterAvailable = false;
        locator_ = std::make_shared<Bootstrapper::Locator>();
        locator_->SetLocale("zhCN");
        locator_->SetHlvnDir(dir_.str(), true);
        locator_->SetDiscFolder(dir_.str());
        launchManager_ = std::make_shared<Bootstrapper::LaunchManager>(locator_);
        // The factory runs inside StartAgent. It keeps the parameters for the tests and a plain
        // pointer to the client, whose ownership passes to the bridge.
        bridge_ = std::make_unique<AgentManagerBridge>(
            launchManager_, locator_, [this](const Bootstrapper::AgentClientParams& params) {
                params_ = params;
                auto client = std::make_unique<zvtest::FakeAgentClient>();
                // The reaction looks up react_ at the time of the call instead of copying it, so a
                // test can set or change it after the client exists. While react_ is empty the
                // agent stays silent.
                client->reaction = [this](zvtest::FakeAgentClient& c, const Call& call) {
                    if (react_) react_(c, call);
                };
                client_ = client.get();
                return client;
            });
        bridge_->StartAgent(2, "s1");
    }
    // The bridge goes first, while the clock, the window fake and react_ that its client may still
    // use are alive. After this client_ points to nothing and must not be used.
    void TearDown() override {
        bridge_.reset();
        Zelvarn::Time::Shutdown();
    }

    // Moves the fake system time, which counts in units of 100 ns: 61 seconds add 610,000,000
    // units.
    void Advance(int64_t seconds) { clock_.systemTime += uint64_t(seconds) * 10'000'000; }

    // The std::function parameter fixes the listener type, which is what lets tests pass short
    // lambdas that take "auto* l".
    static void Tell(zvtest::FakeAgentClient& c,
                     const std::function<void(Agent::AgentListener*)>& fn) {
        c.Tell(fn);
    }
    // The one detail, "name" with "value", lets a test check that the details travel with the code
    // into the exception.
    static Agent::AgentErrorData Error(const std::string& target, int32_t code) {
        Agent::AgentErrorData error;
        error.target = target;
        error.code = code;
        error.details["name"] = "value";
        return error;
    }
    static void Progress(zvtest::FakeAgentClient& c, const std::string& uid, double fraction) {
        Agent::Scoped<Agent::InstallProgressInfo> info(new Agent::InstallProgressInfo);
        info->progress = fraction;
        c.Tell([&](Agent::AgentListener* l) { l->OnInstallProgress(uid, info); });
    }
    // An agent-update error, returning once the bridge has taken it (its progress call).
    void Report(zvtest::FakeAgentClient& c, int32_t code) {
        size_t seen = gui_.ProgressCalls().size();
        c.Tell(
            [&](Agent::AgentListener* l) { l->OnAgentError(Error("zelvarn_update_agent", code)); });
        for (int i = 0; i < 5000 && gui_.ProgressCalls().size() == seen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Ends an install or an update with success. The uid decides which of the bridge's two wait
    // records hears of it.
    static void Finish(zvtest::FakeAgentClient& c, const std::string& uid) {
        c.Tell([&](Agent::AgentListener* l) { l->OnInstallFinished(uid, true); });
    }

    zvtest::FakeClock clock_;
    zvtest::TempDir dir_;
    zvtest::FakeGuiController gui_;
    std::shared_ptr<Bootstrapper::Locator> locator_;
    std::shared_ptr<Bootstrapper::LaunchManager> launchManager_;
    // Runs on the client's worker, so what it captures must outlive the last call it can get.
    std::function<void(zvtest::FakeAgentClient&, const Call&)> react_;
    Bootstrapper::AgentClientParams params_;
    // Owned by the bridge, and valid only until the bridge is reset.
    zvtest::FakeAgentClient* client_ = nullptr;
    // Declared last, so it is also destroyed first if TearDown does not get to run; the factory
    // and the reaction refer to the members above.
    std::unique_ptr<AgentManagerBridge> bridge_;
};

// The parameters come from the locator and from the arguments of StartAgent. A second start reuses
// the client and only calls Start on it again: the pointer stays the same and the count goes from
// 1 to 2.
TEST_F(BridgeTest, StartBuildsTheClientOnceAndKeepsItsIdentity) {
    EXPECT_EQ(params_.branch, "default");
    EXPECT_EQ(params_.locale, "zhCN");
    EXPECT_EQ(params_.transport, 2);
    EXPECT_EQ(params_.session, "s1");
    EXPECT_EQ(params_.basePath, locator_->GetExecutablePath());
    EXPECT_EQ(bridge_->GetAgentUserId(), "S-1-22-1-1000");
    zvtest::FakeAgentClient* first = client_;
    bridge_->StartAgent(2, "s2");
    EXPECT_EQ(client_, first);
    EXPECT_EQ(client_->Calls("Start").size(), 2u);
}

// A launch succeeds on a launch status in progress, fails with 94 on the agent's 2410, and fails
// with 93 on the other codes listed and on silence. The third case sends 2410 and then the status,
// and the error wins. The 805 case shows that the patience for impediments does not extend to a
// launch.
TEST_F(BridgeTest, LaunchResults) {
    struct Case {
        int32_t code;
        bool status;
        int32_t setupError;  // 0: launched
    } cases[] = {
        {0, true, 0},      {2410, false, 94}, {2410, true, 94}, {1, false, 93}, {2, false, 93},
        {2100, false, 93}, {3003, false, 93}, {805, false, 93}, {0, false, 93},  // nothing comes:
                                                                                 // the wait's limit
                                                                                 // passes
    };
    for (const Case& c : cases) {
        std::atomic<bool> launchEnded{false};
        client_->Drain();  // the worker reads the reaction: no new one while it runs
        react_ = [&](zvtest::FakeAgentClient& client, const Call& call) {
            if (call.op != "LaunchWithArguments") return;
            if (c.code) Tell(client, [&](auto* l) { l->OnAgentError(Error("halvane", c.code)); });
            if (c.status)
                Tell(client, [](auto* l) {
                    // The upper-case uid checks that reports are matched to the launcher without
                    // regard to case.
                    l->OnOperationStatus("HALVANE", Agent::kOpLaunch, Agent::kStatusInProgress);
                });
            // Silence: time passes until the bridge gives up.
            while (!c.code && !c.status && !launchEnded) {
                // One step of 61 seconds is past the 60-second limit. The step is repeated because
                // the first one may come before the bridge has noted when its wait began, and
                // would then not count.
                Advance(61);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        int32_t error = 0;
        try {
            bridge_->LaunchClient();
        } catch (const Bootstrapper::BootstrapperException& e) {
            error = e.code;
        }
        // Lets the silent case leave its loop. Without it the Drain below would wait for a
        // reaction that never returns.
        launchEnded = true;
        EXPECT_EQ(error, c.setupError) << c.code << " " << c.status;
        // The reaction holds references to this pass's launchEnded and case, so it must be
        // finished before the pass ends.
        client_->Drain();
    }
}

// The first install completes normally; the second on the same bridge throws an AgentException
// that carries the agent code 2600 and no details, while its own code is the general one for agent
// errors.
TEST_F(BridgeTest, ASecondLauncherInstallIsRefused) {
    client_->Drain();
    react_ = [](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op == "AddInstallContext") c.Context()->OnFormAccepted();
        if (call.op == "AddInstallContext") Finish(c, "halvane");
    };
    bridge_->InstallLauncher(&gui_, "U", "Hlv", "zhCN", "cn", false, "");
    try {
        bridge_->InstallLauncher(&gui_, "U", "Hlv", "zhCN", "cn", false, "");
        FAIL() << "no exception";
    } catch (const Bootstrapper::AgentException& e) {
        EXPECT_EQ(e.code, Bootstrapper::kAgentErrorCode);
        EXPECT_EQ(e.agentCode, 2600);
        EXPECT_TRUE(e.details.empty());
    }
}

// The progress zone depends on the operation and, for the client update, on the install that came
// before it in this run. The same UpdateClient call reports the plain zone first and the web zone
// once InstallLauncher has run without a setup archive.
TEST_F(BridgeTest, ProgressZones) {
    client_->Drain();
    react_ = [](zvtest::FakeAgentClient& c, const Call& call) {
        // Only the agent update reports under its own uid; the launcher's install and its update
        // both use the launcher's.
        std::string uid = call.op == "UpdateAgent" ? "zelvarn_update_agent" : "halvane";
        // The form has to be accepted before the install's progress and end are reported.
        if (call.op == "AddInstallContext") c.Context()->OnFormAccepted();
        if (call.op == "UpdateAgent" || call.op == "Install" || call.op == "AddInstallContext") {
            Progress(c, uid, 0.5);
            Finish(c, uid);
        }
    };
    bridge_->UpdateAgent(&gui_);
    auto calls = client_->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().op, "OptIntoBeta");
    EXPECT_EQ(calls.back().args[0], "1");

    bridge_->UpdateClient(&gui_);  // no install in this run
    bridge_->InstallLauncher(&gui_, "U", "Hlv", "zhCN", "cn", false, "");
    bridge_->UpdateClient(&gui_);  // after a web install
    // A wait may report its progress more than once, so runs of equal zones are folded into one
    // entry and only the order of the zones is compared.
    std::vector<int32_t> zones;
    for (const auto& p : gui_.ProgressCalls())
        if (zones.empty() || zones.back() != p.zone) zones.push_back(p.zone);
    EXPECT_EQ(zones,
              (std::vector<int32_t>{Bootstrapper::ZONE_UPDATEAGENT, Bootstrapper::ZONE_UPDATECLIENT,
                                    Bootstrapper::ZONE_INSTALLCLIENT_WEB,
                                    Bootstrapper::ZONE_UPDATECLIENT_WEB}));
    EXPECT_FLOAT_EQ(gui_.ProgressCalls().front().fraction, 0.5f);
    auto install = client_->Calls("Install");
    ASSERT_FALSE(install.empty());
    EXPECT_EQ(install[0].args, (std::vector<std::string>{"halvane", "1"}));
}

// A setup archive makes this a disc install, which selects the disc zones here and in the later
// update. Quiet mode stands in for the window: no one calls ConfirmInstall, yet the first request
// already carries the folder and is final.
TEST_F(BridgeTest, ADiscInstallUsesTheDiscZonesAndPassesTheLanguageToTheLaunch) {
    client_->Drain();
    // The agent starts once it has final answers.
    react_ = [](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op == "SetLocalRequestInfo" && call.request->finalized) {
            c.Context()->OnFormAccepted();
            Finish(c, "halvane");
        }
        // The operation that UpdateClient waits for; the launcher's own install ends in the branch
        // above.
        if (call.op == "Install") Finish(c, "halvane");
    };
    bridge_->InstallLauncher(&gui_, "U", "Hlv", "zhCN", "cn", true, "/media/SetupWin.tvk");
    bridge_->UpdateClient(&gui_);
    auto calls = gui_.ProgressCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().zone, Bootstrapper::ZONE_INSTALLCLIENT_DISC);
    EXPECT_EQ(calls.back().zone, Bootstrapper::ZONE_UPDATECLIENT_DISC);
    // Quiet: the data folder's Halvane, final at once.
    auto sends = client_->Calls("SetLocalRequestInfo");
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends[0].request->installFolder, dir_.str() + "/Halvane");
    EXPECT_TRUE(sends[0].request->finalized);
    EXPECT_EQ(sends[0].request->tomeKind, 1);
    auto start = client_->Calls("AddInstallContext");
    ASSERT_EQ(start.size(), 1u);

    // The locale and region given to InstallLauncher are remembered and close the launch command
    // line. Without an install in the run the two options are absent, as the exact list in
    // ArgumentLists shows.
    std::vector<std::string> launch = bridge_->BuildLaunchArguments();
    ASSERT_GE(launch.size(), 2u);
    EXPECT_EQ(launch[launch.size() - 2], "--setlanguage=zhCN");
    EXPECT_EQ(launch.back(), "--setregion=cn");
}

// The window's choices come on the UI thread, also while the setup thread creates the
// install context; the first confirm after it exists starts the install.
TEST_F(BridgeTest, TheWindowsChoicesMayComeWhileTheInstallContextIsMade) {
    client_->Drain();
    react_ = [](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op == "SetLocalRequestInfo" && call.request->finalized) {
            c.Context()->OnFormAccepted();
            Finish(c, "halvane");
        }
    };
    std::atomic<bool> done{false};
    // The choices are repeated until the install returns, because those made before the context
    // exists cannot reach it. This spreads the calls over the time before, during and after its
    // creation.
    std::thread ui([&] {
        while (!done) {
            bridge_->SetInstallFolder("/games/Halvane");
            bridge_->SetShortcutOption(false);
            bridge_->ConfirmInstall();
            std::this_thread::yield();
        }
    });
    bridge_->InstallLauncher(&gui_, "U", "Hlv", "zhCN", "cn", false, "");
    // InstallLauncher returns only after the agent has seen a final request, so by now a confirm
    // has got through. The thread must be joined before the bridge goes away.
    done = true;
    ui.join();
    auto sends = client_->Calls("SetLocalRequestInfo");
    ASSERT_FALSE(sends.empty());
    EXPECT_TRUE(sends.back().request->finalized);
    EXPECT_EQ(sends.back().request->installFolder, "/games/Halvane");
}

// Code 1008 turns the wait text on in the window, and the finished register status turns it off
// again and ends the call.
TEST_F(BridgeTest, RegisterWaitingShowsTheWaitTextUntilTheRegisterEnds) {
    std::atomic<bool> sawWait{false};
    client_->Drain();
    react_ = [&](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op != "RegisterWithInstructions") return;
        Tell(c, [](auto* l) { l->OnResultCode("halvane", 1008); });
        // Gives the blocked thread up to a second (100 times 10 ms) to show the text. If the
        // finished status were sent straight away, both reports could be taken together and the
        // text might never be seen.
        for (int i = 0; i < 100 && !gui_.IsRegisterWait(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sawWait = gui_.IsRegisterWait();
        Tell(c, [](auto* l) {
            l->OnOperationStatus("halvane", Agent::kOpRegister, Agent::kStatusFinished);
        });
    };
    bridge_->RegisterLauncherInstructions(&gui_, "Hlv");
    EXPECT_TRUE(sawWait);
    EXPECT_FALSE(gui_.IsRegisterWait());
    auto calls = client_->Calls("RegisterWithInstructions");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], "Hlv");
    EXPECT_EQ(calls[0].args[5], "halvane");

    // An error ends the wait with the flag as it was.
    client_->Drain();
    react_ = [&](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op != "RegisterWithInstructions") return;
        Tell(c, [](auto* l) { l->OnResultCode("halvane", 1008); });
        Tell(c, [](auto* l) { l->OnAgentError(Error("halvane", 2311)); });
    };
    bridge_->RegisterLauncherInstructions(&gui_, "Hlv");
    // The error 2311 ends the registration without an exception from that call. It stays in the
    // record, and TrackFatalError is what raises it afterwards.
    EXPECT_THROW(bridge_->TrackFatalError(), Bootstrapper::AgentException);
}

// The agent reports a registration by folder under the undetermined uid, and that status still has
// to end the launcher's wait.
TEST_F(BridgeTest, RegisterByFolderSendsTheFolderAndEndsOnTheStatus) {
    client_->Drain();
    react_ = [](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op != "RegisterWithData") return;
        Tell(c, [](auto* l) {
            l->OnOperationStatus("hlv_undetermined_", Agent::kOpRegister, Agent::kStatusFinished);
        });
    };
    bridge_->RegisterLauncherFolder(&gui_, "C:\\Games\\\"Hal\"");
    auto calls = client_->Calls("RegisterWithData");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], "halvane");
    EXPECT_NE(calls[0].args[1].find(R"("install_dir")"), std::string::npos);
    // The folder travels inside JSON, so each backslash is doubled and each quote gets a
    // backslash: the pair \" before Hal becomes \\\" in the text sent.
    EXPECT_NE(calls[0].args[1].find(R"(C:\\Games\\\"Hal\")"), std::string::npos)
        << calls[0].args[1];
}

// An error aimed at the agent itself concerns both waits. One for the launcher or the agent update
// touches its own wait, and one for another game touches neither.
TEST_F(BridgeTest, AnAgentErrorWakesBothWaitsAndOtherTargetsOnlyTheirOwn) {
    Tell(*client_, [](auto* l) { l->OnAgentError(Error("AGENT", 2)); });
    // A wait of 0 ms only looks, so this relies on Tell having delivered the report before it
    // returns.
    EXPECT_TRUE(bridge_->WaitForWakeUp(0));
    try {
        bridge_->TrackFatalError();
        FAIL();
    } catch (const Bootstrapper::AgentException& e) {
        EXPECT_EQ(e.agentCode, 2);
        EXPECT_EQ(e.details.at("name"), "value");
    }
    client_->Drain();
    react_ = [](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op == "UpdateAgent") Tell(c, [](auto* l) { l->OnAgentError(Error("agent", 2)); });
    };
    // Unlike a registration, the agent update throws the error from the call itself.
    EXPECT_THROW(bridge_->UpdateAgent(&gui_), Bootstrapper::AgentException);

    // This clears only the agent update's record. The launcher's also took the agent error, and
    // the cleared code reported next is what ends it there: it wakes the wait, and TrackFatalError
    // then finds nothing to raise.
    bridge_->ResetReportedValues();
    Tell(*client_, [](auto* l) { l->OnCodeCleared("halvane", 2); });
    EXPECT_TRUE(bridge_->WaitForWakeUp(0));
    EXPECT_NO_THROW(bridge_->TrackFatalError());
    Tell(*client_, [](auto* l) { l->OnAgentError(Error("kvcn", 2120)); });
    // False also shows that the earlier wake-up was used up by the wait that saw it.
    EXPECT_FALSE(bridge_->WaitForWakeUp(0));
    EXPECT_NO_THROW(bridge_->TrackFatalError());
}

// An impediment is timed from its first report, and a repeat does not restart the time. It fails
// the update only when it lasts longer than 15 seconds, with the impediment's own code as the
// agent code.
TEST_F(BridgeTest, ImpedimentsAreToleratedForFifteenSeconds) {
    zvtest::ScopedLogCapture log;
    // Twice within 15 s, then resolved: no failure.
    client_->Drain();
    react_ = [&](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op != "UpdateAgent") return;
        auto fire = [&](int32_t code) { Report(c, code); };
        fire(805);
        Advance(10);
        fire(805);
        Advance(2);
        // The clock stands at 12 seconds here, 10 and then 2 after the first report. The code 0
        // that follows is sent through Report, so the bridge handles the end of the impediment
        // before Finish ends the update; the log line's 12.00 comes from this.
        Tell(c, [](auto* l) { l->OnCodeCleared("zelvarn_update_agent", 805); });
        fire(0);
        Finish(c, "zelvarn_update_agent");
    };
    EXPECT_NO_THROW(bridge_->UpdateAgent(&gui_));
    EXPECT_TRUE(log.Has(3, "Agent update impedimente resolved in 12.00 seconds"));

    // The same impediment again after more than 15 s fails with it.
    client_->Drain();
    react_ = [&](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op != "UpdateAgent") return;
        Report(c, 808);
        Advance(16);
        // Sent with Tell and not with Report: the bridge answers this one with an exception, so
        // Report could sit out its whole wait for a progress call that does not come.
        Tell(c, [&](auto* l) { l->OnAgentError(Error("zelvarn_update_agent", 808)); });
    };
    try {
        bridge_->UpdateAgent(&gui_);
        FAIL() << "no exception";
    } catch (const Bootstrapper::AgentException& e) {
        EXPECT_EQ(e.agentCode, 808);
    }

    // One report and then silence: the bridge's own wake-up ends it.
    client_->Drain();
    react_ = [&](zvtest::FakeAgentClient& c, const Call& call) {
        if (call.op != "UpdateAgent") return;
        Report(c, 801);
        // Nothing is reported after the clock moves, so the bridge has to wake by itself and
        // compare the 16 seconds with its limit.
        Advance(16);
    };
    try {
        bridge_->UpdateAgent(&gui_);
        FAIL() << "no exception";
    } catch (const Bootstrapper::AgentException& e) {
        EXPECT_EQ(e.agentCode, 801);
    }
}

// With the quit already requested and a silent agent, each operation has to return on its own,
// without an exception and without showing progress. An operation that missed the quit would keep
// the test waiting.
TEST_F(BridgeTest, WaitsEndOnQuit) {
    client_->Drain();
    react_ = nullptr;
    gui_.RequestQuit();
    bridge_->UpdateAgent(&gui_);
    bridge_->UpdateClient(&gui_);
    bridge_->RegisterLauncherFolder(&gui_, "/x");
    bridge_->RegisterLauncherInstructions(&gui_, "Hlv");
    bridge_->InstallLauncher(&gui_, "U", "Hlv", "zhCN", "cn", false, "");
    EXPECT_TRUE(gui_.ProgressCalls().empty());
}

// An agent that never comes up keeps the start waiting for half a minute; a cancel from
// another thread (the window, when the player closes it) ends that wait at once.
TEST(BridgeConnect, ACancelEndsTheWaitForAnAgentThatNeverComesUp) {
    zvtest::TempDir dir;
    zvtest::ScopedMachineRoot root;
    auto locator = std::make_shared<Bootstrapper::Locator>();
    locator->SetHlvnDir(dir.str(), true);
    auto launchManager = std::make_shared<Bootstrapper::LaunchManager>(locator);
    // Declared before the bridge because the connect steps that the client keeps refer to it.
    std::atomic<bool> polling{false};
    AgentManagerBridge bridge(
        launchManager, locator, [&](const Bootstrapper::AgentClientParams& params) {
            Agent::Scoped<Agent::AgentServer> server(new Agent::AgentServer(
                params.branch, params.basePath, params.locale, params.transport, params.session));
            Agent::AgentLauncher::ConnectSteps steps = server->launcher().DefaultConnectSteps();
            // The agent never counts as running although the launch below reports success, which
            // leaves the start polling for it.
            steps.isAgentRunning = [] { return false; };
            steps.launch = [&] {
                // Tells the test that the launch step has been reached, so that the cancel arrives
                // during the connection attempt and not before it.
                polling = true;
                return true;
            };
            server->launcher().SetConnectSteps(steps);
            return std::make_unique<Agent::AgentManagerImpl>(server);
        });
    const auto start = std::chrono::steady_clock::now();
    // StartAgent blocks for the whole attempt, so it gets its own thread and the test's thread
    // plays the window.
    std::thread starting([&] { bridge.StartAgent(0, "s1"); });
    while (!polling) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bridge.CancelConnect();
    starting.join();
    // Ten seconds leave room for a slow machine and are still well below the half minute that an
    // uncancelled start would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A cancelled start leaves no session behind.
    EXPECT_TRUE(bridge.GetAgentSession().empty());
}

// Both command lines start with the pass-through options, which come out in the order of their
// names although --zeta was added first. An option with an empty value is written as its bare
// name, without "=".
TEST_F(BridgeTest, ArgumentLists) {
    launchManager_->passThrough["--zeta"] = "1";
    launchManager_->passThrough["--alpha"] = "";
    launchManager_->metadata = "eyJhIjoxfQ==";
    // The backslash, space and tab at the end do not reach the command line: the option reads
    // --gamepath=C:\Games\Kelvorn.
    locator_->SetGamePath("C:\\Games\\Kelvorn\\ \t");

    std::vector<std::string> launch = bridge_->BuildLaunchArguments();
    std::vector<std::string> launchExpected = {
        "--alpha", "--zeta=1", "--gamepath=C:\\Games\\Kelvorn", "--game=" + locator_->GetUid()};
    EXPECT_EQ(launch, launchExpected);

    // No disc: a download install.
    std::vector<std::string> download = bridge_->BuildInstallArguments();
    std::vector<std::string> downloadExpected = {"--alpha",
                                                 "--zeta=1",
                                                 "--install",
                                                 "--game=" + locator_->GetUid(),
                                                 "--installlocale=zhCN",
                                                 "--installregion=CN",
                                                 "--torrentinstall",
                                                 "Client.ExternalMetadata=eyJhIjoxfQ=="};
    EXPECT_EQ(download, downloadExpected);
}

// With these two files in the disc folder the agent is told to install from disc, with the folder
// as --tomepath, where an empty folder gave --torrentinstall.
TEST_F(BridgeTest, ADiscInstallNamesTheDiscFolderAndTheMajorVersion) {
    std::ofstream(dir_ / "disc.id") << "1";
    // The value runs to the end of the line: spaces, the apostrophe and the quotes are kept as
    // they are, and the line break is not part of it.
    std::ofstream(dir_ / "Setup.db") << "majorinstallver=7 it's \"q\"\n";
    // A value with a line break drops the whole option, so --install comes first in the list.
    launchManager_->passThrough["--bad"] = "a\nb";
    std::vector<std::string> install = bridge_->BuildInstallArguments();
    std::vector<std::string> expected = {"--install",
                                         "--game=" + locator_->GetUid(),
                                         "--installlocale=zhCN",
                                         "--installregion=CN",
                                         "--diskinstall",
                                         "--tomepath=" + dir_.str(),
                                         "--majorinstallver=7 it's \"q\""};
    EXPECT_EQ(install, expected);
}

// GetClientGame has a value from the start, with its flags false until the launcher's own data
// arrives. A games list changes nothing about that, even when it names the launcher.
TEST_F(BridgeTest, TheLauncherGameFollowsTheReports) {
    // Until the launcher's record has come (the games list does not decide) it is waited for.
    auto waiting = bridge_->GetClientGame();
    ASSERT_TRUE(waiting.has_value());
    EXPECT_FALSE(waiting->recordApplied || waiting->found || waiting->registerPending);
    Tell(*client_, [](auto* l) { l->OnGamesList({"kvcn"}); });
    EXPECT_FALSE(bridge_->GetClientGame()->recordApplied);
    Tell(*client_, [](auto* l) { l->OnGamesList({"kvcn", "halvane"}); });
    auto game = bridge_->GetClientGame();
    ASSERT_TRUE(game.has_value());
    EXPECT_FALSE(game->recordApplied);
    Agent::Scoped<Agent::GameData> data(new Agent::GameData("halvane"));
    data->serverData->known = true;
    data->serverData->applied = true;
    // The data marks the record as applied and the game as found, and the install status marks an
    // install as pending but not a launch. A later report that the game is not installed takes
    // found back.
    Tell(*client_, [&](auto* l) {
        l->OnGameData("halvane", data);
        l->OnOperationStatus("halvane", Agent::kOpInstall, Agent::kStatusInProgress);
    });
    EXPECT_TRUE(bridge_->WaitForWakeUp(0));
    game = bridge_->GetClientGame();
    EXPECT_TRUE(game->recordApplied && game->found && !game->registerPending);
    EXPECT_TRUE(bridge_->HasPendingInstall());
    EXPECT_FALSE(bridge_->HasPendingLaunch());
    Tell(*client_, [](auto* l) { l->OnGameNotInstalled("halvane"); });
    EXPECT_FALSE(bridge_->GetClientGame()->found);
}

// Missing folders below an existing one give the reading of the existing one. The result is 0 when
// the walk finds no folder to measure.
TEST(DiskFreeBytes, WalksUpToAnExistingFolder) {
    zvtest::TempDir dir;
    EXPECT_GT(Bootstrapper::GetDiskFreeBytes(dir.str()), 0u);
    // Other programs write to the same disk meanwhile, so the two readings may differ a little.
    const double below = static_cast<double>(Bootstrapper::GetDiskFreeBytes(dir.str() + "/a/b/c"));
    EXPECT_NEAR(below, static_cast<double>(Bootstrapper::GetDiskFreeBytes(dir.str())),
                256.0 * 1024 * 1024);
    // A relative name has no parent to climb to, and the current folder is not used in its place.
    EXPECT_EQ(Bootstrapper::GetDiskFreeBytes("relative-missing"), 0u);
    EXPECT_EQ(Bootstrapper::GetDiskFreeBytes(""), 0u);
    // A single name of 300 characters is over the usual limit of 255. This gives 0 even though the
    // parent exists: only folders that are merely missing are walked past.
    EXPECT_EQ(Bootstrapper::GetDiskFreeBytes(dir.str() + "/" + std::string(300, 'x')), 0u);
}

}  // namespace
