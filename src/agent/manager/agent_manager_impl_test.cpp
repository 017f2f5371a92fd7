/*
 * Checks the manager in two ways. The fixture tests use one that is never started, so lookups,
 * context registration and shutdown are tested without a worker. The other two put real threads to
 * work and replace the launcher's connect steps with lambdas, so the connection code runs without
 * an agent process. One of them stops the manager in the middle of a connect, the other reads the
 * version while a second thread reconnects.
 */
#include "agent/manager/agent_manager_impl.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/sync/event.h"

#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

using Agent::Scoped;

// An install context with fixed answers. The uid can be changed so that a test can aim it at
// another game, and the counter shows whether registration got as far as OnRegistered.
class Context : public Agent::InstallContext {
  public:
    std::string Uid() override { return uid; }
    std::string PatchUrl() override { return "http://p/"; }
    std::string Product() override { return "Hlv"; }
    std::string DatasetTag() override { return "zhCN"; }
    std::string SpareText() override { return "CN"; }
    Agent::InstallType GetInstallType() override { return Agent::kInstallDownload; }
    void OnRegistered() override { ++registered; }
    void OnInstallForm(Scoped<Agent::InstallForm>) override {}
    void OnInstallPending() override {}
    void OnFormAccepted() override {}
    std::string uid = "halvane";
    int registered = 0;
};

// A client that never started: nothing goes to any agent.
class ManagerTest : public ::testing::Test {
  protected:
    // The directory and the machine root come before the manager, so they exist when its server is
    // built and are removed after it is gone.
    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot root_;
    Agent::AgentManagerImpl manager_{Scoped<Agent::AgentServer>(
        new Agent::AgentServer("default", (dir_.path() / "Setup.exe").string(), "zhCN", 0, ""))};
};

TEST_F(ManagerTest, GamesAreFoundWithoutRegardToCase) {
    // FindGame must not create an entry; GetGame on the next line does.
    EXPECT_FALSE(manager_.FindGame("ABC"));
    Scoped<Agent::GameResource> game = manager_.GetGame("ABC");
    ASSERT_TRUE(game);
    EXPECT_EQ(manager_.GetGame("abc"), game);
    EXPECT_EQ(manager_.FindGame("Abc"), game);
    // The game keeps the spelling it was created with, although the lookups above used others.
    EXPECT_EQ(game->Uid(), "ABC");
    EXPECT_TRUE(manager_.GetAgentUserId().empty());
}

TEST_F(ManagerTest, OneInstallContextPerGameAndNoneForAGameTheAgentKnows) {
    // The first two share the default uid "halvane", so they compete for one place.
    Context first, second, known;
    EXPECT_TRUE(manager_.AddInstallContext(&first));
    EXPECT_EQ(first.registered, 1);
    EXPECT_EQ(manager_.FindInstallContext("halvane"), &first);
    EXPECT_FALSE(manager_.AddInstallContext(&second));
    manager_.RemoveInstallContext(&second);  // not the registered one
    EXPECT_EQ(manager_.FindInstallContext("halvane"), &first);
    manager_.RemoveInstallContext(&first);
    EXPECT_EQ(manager_.FindInstallContext("halvane"), nullptr);

    known.uid = "kvcn";
    // Marks the game as known directly, with no reply from an agent needed.
    manager_.GetGame("kvcn")->SetKnownToAgent(true);
    EXPECT_FALSE(manager_.AddInstallContext(&known));
    // A refused context is turned away before OnRegistered is called.
    EXPECT_EQ(known.registered, 0);
}

TEST_F(ManagerTest, StopWithoutStartShutsDownOnce) {
    manager_.Stop();
    manager_.Stop();
    // After the shutdown this lookup skips the connection attempt and returns the stored session,
    // which was never filled.
    EXPECT_TRUE(manager_.GetAgentSession().empty());
}

// An agent that was started but never answers keeps the worker in Connect's polling; Stop
// must not wait for that to run out.
TEST(ManagerStopTest, StopEndsAConnectInProgress) {
    zvtest::TempDir dir;
    zvtest::ScopedMachineRoot root;
    Scoped<Agent::AgentServer> server(
        new Agent::AgentServer("default", (dir.path() / "Setup.exe").string(), "zhCN", 0, ""));
    Zelvarn::System::AutoResetEvent polling;
    std::atomic<int> tries{0};
    Agent::AgentLauncher::ConnectSteps steps = server->launcher().DefaultConnectSteps();
    steps.isAgentRunning = [] { return true; };
    steps.launch = [] { return true; };
    // Never succeeds, so the connect goes on polling. The signal comes on the second try, which
    // shows that the worker is repeating its attempts and not just making the first one.
    steps.statusTry = [&](uint32_t) {
        if (++tries == 2) polling.Signal();
        return false;
    };
    // Set before the manager starts, so the worker's first connect already uses these steps.
    server->launcher().SetConnectSteps(steps);

    // Declared before the manager and so destroyed after it, which keeps the listener valid as
    // long as the manager may call it. The counter is atomic because errors can be raised on the
    // worker.
    struct Errors : Agent::AgentListener {
        void OnAgentError(const Agent::AgentErrorData&) override { ++count; }
        std::atomic<int> count{0};
    } errors;
    Agent::AgentManagerImpl manager(server);
    manager.AddListener(&errors);
    // Leaves the games list out, so the opt-in request queued by the constructor is what makes the
    // worker connect.
    manager.SetNoGamesListPolicy(true);
    manager.Start();  // the opt-in request connects first
    // Waits until the polling is under way; a Stop before that would not test an interrupted
    // connect.
    ASSERT_TRUE(polling.Wait(10000));
    // The steady clock isn't moved by changes of the system time, so the measured span can be
    // relied on.
    auto start = std::chrono::steady_clock::now();
    manager.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Giving up because of the stop is no failure to start the agent.
    EXPECT_EQ(errors.count, 0);
}

// The version lookup runs on the caller's thread while the worker reconnects (after a 401 or
// a transport failure): both go through the connection's lock.
TEST(ManagerLookupTest, TheVersionLookupAndTheWorkersReconnectsDoNotRace) {
    zvtest::TempDir dir;
    zvtest::ScopedMachineRoot root;
    std::filesystem::path agent = root.path() / "ProgramData" / "Halvane" / "Agent" / "Agent.exe";
    zvtest::WriteFile(agent, "agent");
    std::filesystem::permissions(agent, std::filesystem::perms(0755));
    Scoped<Agent::AgentServer> server(
        new Agent::AgentServer("default", (dir.path() / "Setup.exe").string(), "zhCN", 0, ""));
    Agent::AgentLauncher& launcher = server->launcher();
    std::atomic<int> tries{0};
    Agent::AgentLauncher::ConnectSteps steps = launcher.DefaultConnectSteps();
    steps.isAgentRunning = [] { return true; };
    steps.isAgentProcess = [](int32_t, const std::string&) { return true; };
    steps.statusTry = [&](uint32_t) {
        const char* reply = ++tries % 2 ? R"({"version": "1.0.0.1", "pid": 7})"
                                        : R"({"version": "2.0.0.22", "pid": 7})";
        return launcher.AcceptStatusReply(200, reply, 1555);
    };
    launcher.SetConnectSteps(steps);
    // Never started: the thread below plays the worker's part on the same server object.
    Agent::AgentManagerImpl manager(server);

    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done) {
            // Without this the next call could count the connection as made and skip the status
            // request, and the version would stop changing.
            server->ClearConnected();
            server->EnsureAgentConnected();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::string version = manager.GetAgentVersion();
        // The other thread may reconnect between the lookup's own check and its read, so either
        // version is right; any other text is not.
        ASSERT_TRUE(version == "1.0.0.1" || version == "2.0.0.22") << version;
    }
    // Has to come before the join, since the thread loops until it sees the flag.
    done = true;
    worker.join();
}

}  // namespace
