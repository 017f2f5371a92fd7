/*
 * Tests the connection logic with no agent process and no real transport. BuildPipeNames and
 * ToggleTransport are called directly; the other tests script the launcher's connect steps and
 * record what would have been sent. A scripted reply still passes through AcceptStatusReply, so
 * its values travel the normal way from the launcher into AgentServer and on into the request. The
 * recorder is static and shared by the tests, so the fixture resets it before each one.
 */
#include "agent/connection/agent_server.h"

#include <gtest/gtest.h>

#include "agent/transport/dispatch.h"
#include "agent/transport/http_transport.h"
#include <filesystem>

#include "support/log_capture_support.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"
#include "support/process_fake.h"

namespace Agent {
namespace {

// Covers both branches of the drive check and its length guard: "a" and the empty path are too
// short for a drive. No separator is added, so "a" with port 0 gives \\.\pipea.0.pipe, and forward
// slashes stay as they are. 65535 is the largest port the type can hold.
TEST(BuildPipeNames, DriveLettersAndPlainPaths) {
    struct Case {
        const char* path;
        uint16_t port;
        const char* withPort;
        const char* withoutPort;
    } cases[] = {
        {R"(C:\ProgramData\Halvane\Agent\Agent.exe)", 1120,
         R"(\\.\pipe\ProgramData\Halvane\Agent\Agent.exe.1120.pipe)",
         R"(\\.\pipe\ProgramData\Halvane\Agent\Agent.exe.pipe)"},
        {"D:/Games/Agent/Agent.exe", 65535, R"(\\.\pipe/Games/Agent/Agent.exe.65535.pipe)",
         R"(\\.\pipe/Games/Agent/Agent.exe.pipe)"},
        {"/var/machine/ProgramData/Halvane/Agent/Agent.exe", 1119,
         R"(\\.\pipe/var/machine/ProgramData/Halvane/Agent/Agent.exe.1119.pipe)",
         R"(\\.\pipe/var/machine/ProgramData/Halvane/Agent/Agent.exe.pipe)"},
        {"a", 0, R"(\\.\pipea.0.pipe)", R"(\\.\pipea.pipe)"},
        {"", 1, R"(\\.\pipe.1.pipe)", R"(\\.\pipe.pipe)"},
    };
    for (const Case& c : cases) {
        auto [withPort, withoutPort] = AgentServer::BuildPipeNames(c.path, c.port);
        EXPECT_EQ(withPort, c.withPort) << c.path;
        EXPECT_EQ(withoutPort, c.withoutPort) << c.path;
    }
}

TEST(AgentServer, ToggleTransport) {
    zvtest::ScopedLogCapture log;
    struct Case {
        // Mode 7 matches no transport and has to behave like 2 and 3: the first toggle gives 1,
        // and from there it alternates with 0.
        int32_t mode;
        std::vector<int32_t> after;
    } cases[] = {
        {1, {0, 1, 0}}, {0, {1, 0, 1}}, {2, {1, 0, 1}}, {3, {1, 0, 1}}, {7, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        AgentServer server("default", "/nowhere/Setup.exe", "zhCN", c.mode, "");
        std::vector<int32_t> after;
        for (size_t i = 0; i < c.after.size(); ++i) {
            server.ToggleTransport();
            after.push_back(server.mode());
        }
        EXPECT_EQ(after, c.after) << c.mode;
    }
    // Checked once after the loop, because every case passes through both directions.
    EXPECT_TRUE(log.Has(3, "Transport changed to CURL"));
    EXPECT_TRUE(log.Has(3, "Transport changed to NAMEDPIPE"));
}

// Fake transports that keep every request they are given.
struct RecordingTransports {
    // Static because AgentTransports takes plain function pointers, so Send has no object to keep
    // its records in.
    static inline std::vector<AgentRequest> sent;
    static inline bool works = true;
    static int Send(AgentRequest& request, AgentResponse& response) {
        // Stores a copy before the result is decided, so a send that is made to fail is recorded
        // as well.
        sent.push_back(request);
        response.status = 200;
        // 0 reports success and 1 failure; the status is 200 either way, so only the return value
        // tells them apart.
        return works ? 0 : 1;
    }
};

class AgentServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetAgentTransports is given a pointer, so the table must outlive SetUp. Both slots use
        // the same recorder, which therefore catches a request whichever transport is chosen.
        static const AgentTransports fakes{&RecordingTransports::Send, &RecordingTransports::Send};
        SetAgentTransports(&fakes);
        RecordingTransports::sent.clear();
        RecordingTransports::works = true;
        // The value that the pid header of prepared requests must show.
        processes_.pid = 4711;
        // The tests pass /nowhere/Setup.exe as base path, so the agent is found here, in the
        // common data folder of the scoped machine root.
        agent_ = root_.path() / "ProgramData" / "Halvane" / "Agent" / "Agent.exe";
        zvtest::WriteFile(agent_, "agent");
        std::filesystem::permissions(agent_, std::filesystem::perms(0755));
    }
    // Takes the fakes out again, so that tests outside this fixture do not send into the recorder.
    void TearDown() override { SetAgentTransports(nullptr); }

    // Connect answers with the reply (or fails with an empty one) without any real agent.
    void ScriptConnect(AgentServer& server, std::string reply, int port = 1555) {
        AgentLauncher& launcher = server.launcher();
        AgentLauncher::ConnectSteps steps = launcher.DefaultConnectSteps();
        // An agent that seems to be running already leads Connect to the status try; launch
        // reports failure, so no process can be started.
        steps.isAgentRunning = [] { return true; };
        steps.launch = [] { return false; };
        steps.isAgentProcess = [](int32_t, const std::string&) { return true; };
        // The reply and port are captured by value because the step runs after this function has
        // returned. The launcher is captured by reference and belongs to the server that runs the
        // step.
        steps.statusTry = [this, &launcher, reply, port](uint32_t) {
            ++connects_;
            // An empty reply stops before AcceptStatusReply, so the try fails just as if nobody
            // had answered.
            return !reply.empty() && launcher.AcceptStatusReply(200, reply, port);
        };
        launcher.SetConnectSteps(steps);
    }

    zvtest::ScopedMachineRoot root_;
    std::filesystem::path agent_;
    zvtest::FakeProcessSystem processes_;
    int connects_ = 0;
};

TEST_F(AgentServerTest, ConnectsOnceAndStampsRequests) {
    AgentServer server("default", "/nowhere/Setup.exe", "zhCN", 2, "");
    ScriptConnect(server, R"({"version": "1.0", "pid": 99, "user_id": "S-1-22-1-5",
                              "authorization": "tok", "session": "S9"})");
    AgentRequest request;
    request.method = "GET";
    request.path = "/game";
    server.PrepareRequest(request);
    // The second call finds the connection up and must not ask for the status again, so connects_
    // stays at 1.
    server.PrepareRequest(request);
    EXPECT_EQ(connects_, 1);
    EXPECT_EQ(request.host, "127.0.0.1");
    EXPECT_EQ(request.port, 1555);
    // Compares the whole map, so a repeated preparation may neither add a header nor leave out one
    // of the two.
    EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"Authorization", "tok"},
                                                                    {"pid", "4711"}}));
    EXPECT_EQ(request.mode, 2);
    EXPECT_EQ(server.agentPid(), 99);
    EXPECT_EQ(server.userId(), "S-1-22-1-5");
    EXPECT_EQ(server.session(), "S9");
    EXPECT_EQ(server.agentPath(), agent_.string());
    auto names = AgentServer::BuildPipeNames(server.agentPath(), 1555);
    EXPECT_EQ(request.pipeNameWithPort, names.first);
    EXPECT_EQ(request.pipeNameWithoutPort, names.second);

    EXPECT_EQ(FormatAgentUrl(request), "http://127.0.0.1:1555/game");

    // A cleared connection makes a full status check again, and a request prepared anew
    // after it goes to the new port.
    ScriptConnect(server, R"({"version": "1.0", "pid": 99, "authorization": "tok2"})", 1666);
    server.ClearConnected();
    server.PrepareRequest(request);
    EXPECT_EQ(connects_, 2);
    // The same request object moves from port 1555 to 1666, which fails if a URL from the first
    // preparation survives.
    EXPECT_EQ(FormatAgentUrl(request), "http://127.0.0.1:1666/game");
    EXPECT_EQ(request.headers["Authorization"], "tok2");
}

TEST_F(AgentServerTest, NoTokenGivesThirtyTwoZeros) {
    // A reply without the member and one with an empty string must both end in the placeholder
    // token.
    for (const char* reply : {R"({"version": "1.0", "pid": 99})",
                              R"({"version": "1.0", "pid": 99, "authorization": ""})"}) {
        AgentServer server("default", "/nowhere/Setup.exe", "zhCN", 0, "");
        ScriptConnect(server, reply);
        AgentRequest request;
        request.path = "/game";
        server.PrepareRequest(request);
        EXPECT_EQ(request.headers["Authorization"], std::string(32, '0')) << reply;
    }
}

TEST_F(AgentServerTest, AFailedConnectionThrowsTheLastPathAndSendsNothing) {
    AgentServer server("default", "/nowhere/Setup.exe", "zhCN", 0, "");
    ScriptConnect(server, "");
    AgentRequest request;
    request.path = "/game";
    try {
        server.PrepareRequest(request);
        ADD_FAILURE() << "no exception";
    } catch (const AgentLaunchException& failure) {
        // Looks only for the file name, since the folder tried last depends on the launcher's
        // search.
        EXPECT_NE(std::string(failure.what()).find("Agent.exe"), std::string::npos)
            << failure.what();
    }
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(server.token(), std::string(32, '0'));
    EXPECT_FALSE(server.connected());
    // The failed connect left the port at 0, so Shutdown returns before it builds a request.
    server.Shutdown();
    EXPECT_TRUE(RecordingTransports::sent.empty());
}

TEST_F(AgentServerTest, AnyFailureWhileConnectingEndsAsALaunchException) {
    AgentServer server("default", "/nowhere/Setup.exe", "zhCN", 0, "");
    AgentLauncher::ConnectSteps steps = server.launcher().DefaultConnectSteps();
    steps.isAgentRunning = [] { return true; };
    // EXPECT_THROW below asks for AgentLaunchException, a subclass of runtime_error, so this
    // exception getting out unchanged would fail the test.
    steps.statusTry = [](uint32_t) -> bool { throw std::runtime_error("out of handles"); };
    server.launcher().SetConnectSteps(steps);
    EXPECT_THROW(server.EnsureAgentConnected(), AgentLaunchException);
    EXPECT_EQ(server.port(), 0);
}

TEST_F(AgentServerTest, ShutdownSaysGoodbyeOnceAfterAConnection) {
    {
        AgentServer server("default", "/nowhere/Setup.exe", "zhCN", 1, "");
        // With no connect made the port is still 0, and no goodbye may go out.
        server.Shutdown();
        EXPECT_TRUE(RecordingTransports::sent.empty());
    }
    AgentServer server("default", "/nowhere/Setup.exe", "zhCN", 1, "");
    ScriptConnect(server, R"({"version": "1.0", "pid": 99, "authorization": "tok"})");
    server.EnsureAgentConnected();
    RecordingTransports::works = false;  // the agent has gone
    server.Shutdown();
    // The send fails, yet Shutdown returns normally and the goodbye is not tried a second time.
    ASSERT_EQ(RecordingTransports::sent.size(), 1u);
    EXPECT_EQ(RecordingTransports::sent[0].method, "DELETE");
    EXPECT_EQ(RecordingTransports::sent[0].path, "/agent");
    EXPECT_TRUE(RecordingTransports::sent[0].body.empty());
    EXPECT_EQ(RecordingTransports::sent[0].headers.at("Authorization"), "tok");
    EXPECT_TRUE(server.launcher().stopFlag());
}

}  // namespace
}  // namespace Agent
