// Every operation end to end against the stand-in agent, over HTTP and over the pipe.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/connection/agent_server.h"
#include "agent/messages/run_message.h"
#include "agent/messages/server_message_host.h"
#include "agent/messages/simple_message.h"
#include "agent/operations/backfill_operation.h"
#include "agent/operations/execute_operation.h"
#include "agent/operations/install_operation.h"
#include "agent/operations/operation_message.h"
#include "agent/operations/register_operation.h"
#include "agent/operations/uninstall_operation.h"
#include "agent/operations/version_operation.h"
#include "json/getters.h"
#include "json/reader.h"
#include "platform/process/process_exit.h"
#include "support/agent_host_fake.h"
#include "support/agent_install_support.h"
#include "support/agent_request_log.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace Agent {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using zvtest::ReadAgentLog;
// A reference to the function itself, so the tests can call it by a short name without a wrapper.
const auto& Text = zvtest::LogText;

// Matches a whole recorded line, not a part of one, and says nothing about its position; checks of
// order use front(), back() or the full list instead.
bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class OperationsAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::path setup = dir_.path() / "setup";
        setupExe_ = setup / "Setup.exe";
        zvtest::WriteFile(setupExe_, "setup");
        fs::path folder = setup / "Apps" / "Halvane" / "Agent";
        log_ = folder / "requests.log";
        // The folder is made before the agent starts, and the install step later expects the game
        // at base_ / "Halvane".
        base_ = root_.path() / "Program Files";
        fs::create_directories(base_);
        // The scenario is written here and not in a constructor, because a virtual call to
        // ScenarioExtra reaches a derived fixture's override only once the object is fully built.
        zvtest::InstallStandInAgent(
            folder, ZV_AGENT_EXE, ZV_HALVANE_STUB,
            zvtest::LoggedAgentScenario(log_, "\"idle_exit_seconds\": 60, \"self_update\": true"
                                              ", \"progress_steps\": 2" + ScenarioExtra()));
    }
    void TearDown() override {
        // The pid must be above zero: kill() with 0 or a negative pid signals a process group or
        // more, the test itself included. Waiting up to 5000 ms lets the process end before the
        // temporary folders are removed with the members.
        if (server_ && server_->agentPid() > 0) {
            kill(server_->agentPid(), SIGKILL);
            platform::process::WaitForProcessExit(static_cast<uint32_t>(server_->agentPid()), 5000);
        }
    }
    // JSON text pasted straight after the last scenario key, so whatever an override returns has
    // to begin with a comma.
    virtual std::string ScenarioExtra() { return ""; }

    // Builds the client for one transport and connects it. A failed ASSERT here returns from
    // Connect only, so the calling test still goes on to its next line.
    void Connect(int32_t mode) {
        server_ = std::make_unique<AgentServer>("default", setupExe_.string(), "zhCN", mode, "");
        host_ = std::make_unique<ServerMessageHost>(*server_, events_);
        ASSERT_NO_THROW(server_->EnsureAgentConnected());
    }

    // Runs the operation's policy as the worker does until the operation is idle again.
    void Drive(Scoped<Operation> op, const std::function<void()>& afterRun = {}) {
        // One message object serves all runs; Reset after each run makes it ready to be sent
        // again.
        Scoped<OperationMessage> message(new OperationMessage(op));
        op->policies = policies_.get();
        Scoped<Policy> policy(new Policy(-1, message, policies_->Now()));
        policies_->AddPolicy(op->GetPolicyKey(), policy);
        // The 200 runs, with 5 ms between them, bound a stuck operation to roughly a second of
        // sleeping plus the requests themselves, after which the test fails rather than hangs.
        for (int run = 0; run < 200; ++run) {
            policy->running = true;
            RunMessage(*host_, *message);
            policies_->FinishRun(*policy);
            message->Reset();
            // Called before the phase check, so the callback also sees the state left by the last
            // run. It is called in whatever phase the operation is, so it has to test the phase
            // itself.
            if (afterRun) afterRun();
            // Failure ends the loop as quietly as success does, so callers must tell the two apart
            // by the recorded events and errors.
            if (op->phase == kPhaseIdle || op->phase == kPhaseFailed) return;
            // Sessions and progress move on their own time; a short breath between polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "operation " << op->Name() << " never went idle";
    }

    // Everything on the way went over the transport (the status checks always use HTTP).
    void ExpectTransport(const char* transport) {
        for (json::Object& line : ReadAgentLog(log_)) {
            // Entries with an "event" value are not requests and carry no transport to compare.
            if (!Text(line, "event").empty()) continue;
            if (Text(line, "method") == "GET" && Text(line, "path") == "/agent") continue;
            EXPECT_EQ(Text(line, "transport"), transport)
                << Text(line, "method") << " " << Text(line, "path");
            EXPECT_EQ(Text(line, "authorization"), "match") << Text(line, "path");
        }
    }

    // Reads the log from the start at each call, so the number covers the whole test so far.
    // Clearing events_.lines between steps does not reset it.
    size_t Count(const char* method, const char* path) {
        size_t n = 0;
        for (json::Object& line : ReadAgentLog(log_))
            if (Text(line, "method") == method && Text(line, "path") == path) ++n;
        return n;
    }

    void Everything(int32_t mode, const char* transport);

    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot root_;
    fs::path setupExe_;
    fs::path log_;
    fs::path base_;
    Testing::RecordingEvents events_;
    Scoped<PolicyHandler> policies_{new PolicyHandler};
    // Members are destroyed in reverse order, so host_ goes before the server_ and events_ it was
    // built on.
    std::unique_ptr<AgentServer> server_;
    std::unique_ptr<ServerMessageHost> host_;
};

// Takes one game through its whole life on a single agent. The steps depend on each other: the
// update, launch and backfill need the installed game, and the uninstall has to come last because
// it clears the record.
void OperationsAgentTest::Everything(int32_t mode, const char* transport) {
    Connect(mode);
    Scoped<GameData> game(new GameData("halvane"));

    // Install: the form is answered, the progress walks to the end.
    Scoped<InstallOperation> install(new InstallOperation("halvane", game, kPhaseNew));
    install->patchUrl = "http://patch.example/halvane";
    install->product = "Halvane";
    install->datasetTag = "live";
    const std::string folder = (base_ / "Halvane").string();
    // Plays the user: while the operation is in the form phase, the callback fills in the answers
    // and sets finalized. In other phases it leaves them alone.
    Drive(install, [&] {
        if (install->phase != kPhaseForm) return;
        LocalRequestInfo& answers = *game->requestInfo;
        // The two parts are joined without adding a separator, and the comparison with folder
        // below shows that the result is already a complete path.
        answers.installFolder = install->form->gameDir.defaultFolder + install->form->gameDir.folderName;
        answers.licenceAccepted = true;
        answers.primaryLanguage = "zhCN";
        answers.finalized = true;
    });
    EXPECT_EQ(game->requestInfo->installFolder, folder);
    EXPECT_TRUE(Has(events_.lines, "form halvane"));
    EXPECT_TRUE(Has(events_.lines, "accepted halvane"));
    EXPECT_TRUE(Has(events_.lines, "progress halvane 1005"));
    // The last field is 1 for this first install and 0 for the update further down, which is how
    // the two are told apart.
    EXPECT_TRUE(Has(events_.lines, "finished halvane 1.0.0.1 1"));
    EXPECT_EQ(events_.lines.back(), "status halvane 1 0");
    EXPECT_TRUE(fs::exists(fs::path(folder) / "Halvane"));
    EXPECT_TRUE(events_.errors.empty());

    // What the game-record message would learn.
    game->serverData->known = true;
    game->serverData->updateMethod = kUpdateClientUpdate;

    events_.lines.clear();
    Scoped<InstallOperation> update(new InstallOperation("halvane", game, kPhaseNew));
    Drive(update);
    EXPECT_EQ(Count("POST", "/update"), 1u);
    EXPECT_TRUE(Has(events_.lines, "finished halvane 1.0.0.1 0"));
    EXPECT_EQ(events_.lines.back(), "status halvane 1 0");

    events_.lines.clear();
    Scoped<AgentUpdateOperation> self(new AgentUpdateOperation);
    Drive(self);
    EXPECT_TRUE(Has(events_.lines, "progress zelvarn_update_agent 1004"));
    EXPECT_GE(Count("GET", "/agent"), 3u);  // 1001 (the status check), 1005, 1004

    events_.lines.clear();
    game->serverData->playable = true;
    Scoped<VersionOperation> version(new VersionOperation("halvane", game, kPhaseNew));
    Drive(version);
    EXPECT_EQ(Count("POST", "/version"), 1u);
    EXPECT_TRUE(events_.errors.empty());

    events_.lines.clear();
    Scoped<ExecuteOperation> launch(new ExecuteOperation("halvane", kPhaseNew));
    Scoped<GameSession> session(new GameSession);
    // The second argument contains a space, so the file read back below shows that it arrives as
    // one argument and is not split in two.
    session->launchArguments = {"--locale=zhCN", "two words"};
    launch->AddPending(session);
    Drive(launch);
    EXPECT_EQ(events_.lines.front(), "status halvane 3 1");
    EXPECT_EQ(events_.lines.back(), "status halvane 3 0");
    json::Object recorded;
    json::Reader::Read(zvtest::ReadFile(fs::path(folder) / "launch-args.json"), recorded);
    const json::Array& arguments = recorded["arguments"].AsArray();
    ASSERT_EQ(arguments.Size(), 2u);
    EXPECT_EQ(arguments[0].AsString().Value(), "--locale=zhCN");
    EXPECT_EQ(arguments[1].AsString().Value(), "two words");

    events_.lines.clear();
    Scoped<RegisterOperation> registration(new RegisterOperation("halvane", game));
    registration->includeUid = true;
    // Drive sets policies as well, but SetInstructions is called before Drive, so the pointer is
    // set here first.
    registration->policies = policies_.get();
    registration->SetInstructions(kInstructionsJson, "{\"install_dir\": \"" + folder + "\"}");
    Drive(registration);
    // The first line comes from the accepted POST, the next two from one poll that answers 1008
    // (still pending), and the last from the poll that ends the registration.
    EXPECT_EQ(events_.lines, (Lines{"status halvane 10 1", "result halvane 1008",
                                    "status halvane 10 1", "status halvane 10 0"}));

    events_.lines.clear();
    Scoped<BackfillOperation> backfill(new BackfillOperation("halvane", game, kPhaseNew));
    Drive(backfill);
    EXPECT_TRUE(Has(events_.lines, "bfstarted halvane"));
    EXPECT_TRUE(Has(events_.lines, "bffinished halvane"));

    Scoped<CreateShortcutOperation> shortcut(new CreateShortcutOperation("halvane", kPhaseNew));
    shortcut->title = "Halvane";
    Scoped<OperationMessage> shortcutMessage(new OperationMessage(shortcut));
    RunMessage(*host_, *shortcutMessage);
    EXPECT_EQ(Count("POST", "/createshortcut"), 1u);

    // This operation is back in kPhaseNew after its reply and never goes idle, so Drive would use
    // up its 200 runs and fail. One direct RunMessage sends the single request.
    Scoped<DeleteInstallResourceOperation> cleanup(
        new DeleteInstallResourceOperation("halvane", kPhaseNew));
    Scoped<OperationMessage> cleanupMessage(new OperationMessage(cleanup));
    RunMessage(*host_, *cleanupMessage);
    EXPECT_EQ(Count("DELETE", "/install/halvane"), 1u);

    events_.lines.clear();
    Scoped<UninstallOperation> uninstall(new UninstallOperation("halvane", game, kPhaseNew));
    Drive(uninstall);
    EXPECT_EQ(Count("DELETE", "/game/halvane"), 1u);
    EXPECT_EQ(events_.lines, Lines{"notinstalled halvane"});
    EXPECT_FALSE(game->serverData->known);

    // The error list is not cleared between steps, so this covers the whole sequence.
    EXPECT_TRUE(events_.errors.empty());
    ExpectTransport(transport);
}

TEST_F(OperationsAgentTest, EveryOperationOverHttp) {
    Everything(kTransportCurl, "http");
}

TEST_F(OperationsAgentTest, EveryOperationOverThePipe) {
    Everything(kTransportNamedPipe, "pipe");
}

class RecoveryAgentTest : public OperationsAgentTest {
  protected:
    std::string ScenarioExtra() override {
        // The first three GET /game requests are dropped, which uses up the three HTTP tries of
        // one message, so the fourth is the first to be answered. Only the first POST /agent gets
        // a 401, so its repeat goes through.
        return ", \"faults\": [{\"method\": \"GET\", \"path\": \"/game\", \"requests\": \"1-3\", "
               "\"drop\": true}, {\"method\": \"POST\", \"path\": \"/agent\", \"requests\": \"1\", "
               "\"status\": 401}]";
    }
    // Sends one message and returns the code its callback received. The start value -1 remains if
    // the callback does not run, so a result of 0 proves that it did. In the log an empty body
    // shows as GET and a filled one as POST.
    int32_t Send(const char* path, const std::string& body = "") {
        int32_t result = -1;
        Scoped<SimpleMessage> message(
            new SimpleMessage(path, body, [&](int32_t code) { result = code; }));
        RunMessage(*host_, *message);
        return result;
    }
};

// A dropped HTTP exchange moves the client to the pipe and it stays there; a 401 (a rotated
// token) makes a new status check without changing the transport.
TEST_F(RecoveryAgentTest, TransportFailureFlipsAndTheFlipHoldsWhileA401Reconnects) {
    Connect(kTransportCurl);
    EXPECT_EQ(Send("/game"), 0);
    EXPECT_EQ(server_->mode(), kTransportNamedPipe);
    // Connecting and changing transport have already caused status checks, so only the difference
    // from here on is compared: the 401 adds exactly one.
    size_t checks = Count("GET", "/agent");
    EXPECT_EQ(Send("/agent", "{\"opt_in_feedback\": true}"), 0);
    EXPECT_EQ(Count("GET", "/agent"), checks + 1);
    EXPECT_EQ(Send("/game"), 0);
    std::vector<std::string> seen;
    for (json::Object& line : ReadAgentLog(log_)) {
        std::string path = Text(line, "path");
        // Status checks go over HTTP whatever the mode and are counted above, so they are left
        // out. The method is compared too, since POST /agent has to stay in the list.
        if (Text(line, "method") == "GET" && path == "/agent") continue;
        if (path.empty()) continue;
        seen.push_back(Text(line, "method") + " " + path + " " + Text(line, "transport"));
    }
    // HTTP itself tries a dropped exchange three times.
    EXPECT_EQ(seen, (Lines{"GET /game http", "GET /game http", "GET /game http", "GET /game pipe", "POST /agent pipe",
                           "POST /agent pipe", "GET /game pipe"}));
    EXPECT_TRUE(events_.errors.empty());
}

}  // namespace
}  // namespace Agent
