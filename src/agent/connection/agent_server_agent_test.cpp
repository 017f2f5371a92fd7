// The connection against the stand-in agent, started fresh by each test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/connection/agent_server.h"
#include "agent/transport/dispatch.h"
#include "core/time/time.h"
#include "json/getters.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/identity/identity.h"
#include "platform/process/process_exit.h"
#include "support/agent_install_support.h"
#include "support/agent_request_log.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace Agent {
namespace {

namespace fs = std::filesystem;

using zvtest::ReadAgentLog;
const auto& Text = zvtest::LogText;

// The logged requests of one method and path, in order.
std::vector<json::Object> Requests(const fs::path& log, const char* method, const char* path) {
    // The log is read afresh at every call, so a call made after a request sees that request as
    // the last element.
    std::vector<json::Object> found;
    for (json::Object& line : ReadAgentLog(log))
        if (Text(line, "method") == method && Text(line, "path") == path) found.push_back(line);
    return found;
}

class AgentStandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // AgentServer gets this path as its base path; the options file and the Apps folder of the
        // tests lie beside it.
        setupExe_ = dir_ / "setup" / "Setup.exe";
        zvtest::WriteFile(setupExe_, "setup");
    }

    void TearDown() override {
        for (int32_t pid : started_) {
            // The result is not checked, since an agent may already have left after its goodbye.
            // The wait is limited to 5 seconds.
            kill(pid, SIGKILL);
            platform::process::WaitForProcessExit(static_cast<uint32_t>(pid), 5000);
        }
    }

    // Agent.exe in the folder, with a scenario beside it: any free port, a request log.
    fs::path Install(const fs::path& folder, const std::string& extra = "") {
        // Points log_ at the newest installation, so Requests(log_, ...) reads the agent installed
        // last. The extra text is appended after the last scenario member and therefore has to
        // begin with a comma, as in ", \"faults\": [...]".
        log_ = folder / "requests.log";
        return zvtest::InstallStandInAgent(
            folder, ZV_AGENT_EXE, "",
            zvtest::LoggedAgentScenario(
                log_, "\"idle_exit_seconds\": 60, \"exit_on_goodbye\": true" + extra));
    }

    void WriteOptions(const std::string& text) {
        zvtest::WriteFile(dir_ / "setup" / "Setup.DEBUG", text);
        // Sets the mode outright, so it does not depend on the umask of the test run.
        fs::permissions(dir_ / "setup" / "Setup.DEBUG", fs::perms(0644));
    }

    void Connect(AgentServer& server) {
        // A failed assertion returns from this helper only: no pid is noted, and the calling test
        // carries on.
        ASSERT_NO_THROW(server.EnsureAgentConnected());
        started_.push_back(server.agentPid());
    }

    static int PortIn(const fs::path& exe) {
        // The agent writes its port to Agent.dat beside its executable. Text that does not start
        // with a number gives 0.
        return std::atoi(zvtest::ReadFile(exe.parent_path() / "Agent.dat").c_str());
    }

    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot root_;
    fs::path setupExe_;
    fs::path log_;
    std::vector<int32_t> started_;
};

// The cases run in order and share one setup folder, so each place() also clears or overwrites the
// options an earlier case left. The agent is really started, checked and stopped for each route.
TEST_F(AgentStandInTest, FindsLaunchesAndConnectsByEachRoute) {
    struct Case {
        const char* route;
        std::function<fs::path()> place;
    } cases[] = {
        {"agentdir", [this] {
             // agentdir names the folder that holds Agent.exe itself. The three option files end
             // in CR LF, in LF and in nothing, so the line ending must not become part of the
             // path.
             WriteOptions("agentdir=" + (dir_ / "own").string() + "\r\n");
             return Install(dir_ / "own");
         }},
        {"hlvndir", [this] {
             // hlvndir names the folder above, so the agent is installed in its Agent subfolder.
             WriteOptions("hlvndir=" + (dir_ / "games" / "Halvane").string() + "\n");
             return Install(dir_ / "games" / "Halvane" / "Agent");
         }},
        {"agentdir without Agent.exe", [this] {
             // The option points to a folder that does not exist, and the search has to go on to
             // Apps/Halvane/Agent beside Setup.exe.
             WriteOptions("agentdir=" + (dir_ / "nowhere").string());
             return Install(dir_ / "setup" / "Apps" / "Halvane" / "Agent");
         }},
        {"Apps/Halvane", [this] {
             fs::remove(dir_ / "setup" / "Setup.DEBUG");
             return Install(dir_ / "setup" / "Apps" / "Halvane" / "Agent");
         }},
        {"common data folder", [this] {
             // Both earlier places have to be gone, or the search would not get as far as the
             // common data folder.
             fs::remove(dir_ / "setup" / "Setup.DEBUG");
             fs::remove_all(dir_ / "setup" / "Apps");
             return Install(root_.path() / "ProgramData" / "Halvane" / "Agent");
         }},
    };
    const uint32_t ownPid = static_cast<uint32_t>(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        fs::path exe = c.place();
        AgentServer server("beta", setupExe_.string(), "zhCN", kTransportCurl, "S1");
        Connect(server);
        EXPECT_EQ(server.agentPath(), exe.string());
        EXPECT_EQ(server.port(), PortIn(exe));
        EXPECT_EQ(server.token().size(), 32u);
        // A token of the right length is not enough, since kNoToken has 32 characters too; this
        // shows the agent gave a real one.
        EXPECT_NE(server.token(), kNoToken);
        EXPECT_EQ(server.userId(),
                  platform::identity::UserSid(platform::identity::CurrentIdentity().EffectiveUid()));
        EXPECT_EQ(server.session(), "S1");

        std::vector<json::Object> lines = ReadAgentLog(log_);
        ASSERT_FALSE(lines.empty());
        // One argument reached it, split at its newlines.
        json::Object& start = lines[0];
        EXPECT_EQ(Text(start, "event"), "start");
        std::string words;
        json::Writer(words).WriteArray(start["words"].AsArray());
        // The branch "beta" arrives as --switcherbeta, and the locale and session are the
        // constructor's arguments.
        EXPECT_EQ(words, "[\n\t\"--locale=zhCN\",\n\t\"--session=S1\",\n\t\"--switcherbeta\"\n]");
        std::vector<json::Object> status = Requests(log_, "GET", "/agent");
        ASSERT_FALSE(status.empty());
        // The last status request has to carry this process's pid, both in the log's own field and
        // in the PID header.
        EXPECT_EQ(Text(status.back(), "pid"), std::to_string(ownPid));
        EXPECT_EQ(Text(status.back()["headers"].AsObject(), "PID"), std::to_string(ownPid));

        server.Shutdown();
        std::vector<json::Object> goodbyes = Requests(log_, "DELETE", "/agent");
        ASSERT_EQ(goodbyes.size(), 1u);
        EXPECT_EQ(Text(goodbyes[0], "authorization"), "match");
        // Shutdown keeps the stored pid, so it can still be used to wait for the agent, which
        // leaves on the goodbye.
        EXPECT_TRUE(platform::process::WaitForProcessExit(static_cast<uint32_t>(server.agentPid()),
                                                         5000));
        // Removes this agent, so the next case cannot pass by finding it again.
        fs::remove_all(exe.parent_path());
    }
}

// Sends requests through the real dispatcher and reads in the agent's log which transport
// delivered them. The fault drops the first three GET /game/kvcn requests, which forces the switch
// from HTTP to the pipe in the last case.
TEST_F(AgentStandInTest, RequestsInEveryTransportModeReachIt) {
    fs::path exe = Install(dir_ / "setup" / "Apps" / "Halvane" / "Agent",
                           ", \"faults\": [{\"method\": \"GET\", \"path\": \"/game/kvcn\", "
                           "\"requests\": \"1-3\", \"drop\": true}]");
    AgentServer server("default", setupExe_.string(), "zhCN", kTransportCurl, "");
    Connect(server);
    struct Case {
        int32_t mode;
        const char* method;
        const char* path;
        std::string body;
        const char* transport;
        // A 404 is still an answer from the agent, so dispatch has to report kDispatchSent for it.
        int status;
    } cases[] = {
        {0, "GET", "/game/halvane", "", "http", 404},
        {1, "GET", "/game/halvane", "", "pipe", 404},
        {2, "POST", "/agent", "{\"opt_in_feedback\": true}", "http", 200},
        {3, "POST", "/agent", "{\"opt_in_feedback\": false}", "pipe", 200},
        // HTTP is dropped three times, then the pipe answers.
        {2, "GET", "/game/kvcn", "", "pipe", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.path);
        AgentRequest request;
        request.method = c.method;
        request.path = c.path;
        request.body = c.body;
        server.PrepareRequest(request);
        // Set after PrepareRequest, which writes the server's own mode into the request and would
        // overwrite this one.
        request.mode = c.mode;
        AgentResponse response;
        ASSERT_EQ(DispatchAgentRequest(request, response), kDispatchSent);
        EXPECT_EQ(response.status, c.status);
        // Cases share paths, such as /game/halvane over HTTP and then over the pipe, so only the
        // newest entry belongs to this case.
        std::vector<json::Object> seen = Requests(log_, c.method, c.path);
        ASSERT_FALSE(seen.empty());
        json::Object& last = seen.back();
        EXPECT_EQ(Text(last, "transport"), c.transport);
        EXPECT_EQ(Text(last, "authorization"), "match");
        EXPECT_EQ(Text(last, "pid"), std::to_string(getpid()));
        EXPECT_EQ(Text(last, "body"), c.body);
        if (std::string(c.transport) == "http") {
            std::string type;
            bool typed = json::GetJsonString(last["headers"].AsObject(), "Content-Type", type);
            // Over HTTP the header comes only with a body: the GET cases must lack it, and the
            // POST must have text/plain.
            EXPECT_EQ(typed, !c.body.empty());
            if (typed) {
                EXPECT_EQ(type, "text/plain");
            }
        }
    }

    // With both pipe names gone the pipe fails and HTTP carries the request.
    AgentRequest request;
    request.method = "GET";
    request.path = "/game";
    server.PrepareRequest(request);
    request.mode = kTransportPipeThenCurl;
    // Replaced after PrepareRequest has filled in the real names. Both must go, since either one
    // could still reach the agent.
    request.pipeNameWithPort = request.pipeNameWithoutPort = "\\\\.\\pipe\\zv\\no-agent";
    AgentResponse response;
    ASSERT_EQ(DispatchAgentRequest(request, response), kDispatchSent);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(Text(Requests(log_, "GET", "/game").back(), "transport"), "http");
}

TEST_F(AgentStandInTest, AStaleLastUrlFallsBackToThePortFileInTheSameTry) {
    fs::path exe = Install(dir_ / "setup" / "Apps" / "Halvane" / "Agent");
    AgentServer server("default", setupExe_.string(), "zhCN", kTransportCurl, "");
    Connect(server);
    const int oldPort = server.port();
    const std::string oldUrl = server.launcher().lastUrl();

    // The agent restarts on another port behind the connection's back.
    kill(server.agentPid(), SIGKILL);
    ASSERT_TRUE(platform::process::WaitForProcessExit(server.agentPid(), 5000));
    // Without this the wait below would stop at once on the old file. It gives the new agent up to
    // 200 times 10 ms, so 2 seconds, to write its own.
    fs::remove(exe.parent_path() / "Agent.dat");
    ASSERT_TRUE(server.launcher().LaunchAgent());
    for (int i = 0; i < 200 && !fs::exists(exe.parent_path() / "Agent.dat"); ++i) usleep(10000);
    ASSERT_NE(PortIn(exe), 0);

    AgentLauncher& launcher = server.launcher();
    AgentLauncher::ConnectSteps steps = launcher.DefaultConnectSteps();
    std::vector<uint32_t> tries;
    // Wraps the real status try to note its timeout; the other steps stay at their defaults.
    steps.statusTry = [&](uint32_t timeoutMs) {
        tries.push_back(timeoutMs);
        return launcher.TryStatus(timeoutMs);
    };
    launcher.SetConnectSteps(steps);
    // Without this EnsureAgentConnected would return at once and keep the old port.
    server.ClearConnected();
    Connect(server);
    // A single entry shows that the dead URL and the new port were both dealt with inside one try,
    // not by a second one.
    EXPECT_EQ(tries, std::vector<uint32_t>{30000});
    EXPECT_NE(server.port(), oldPort);
    EXPECT_EQ(server.port(), PortIn(exe));
    EXPECT_NE(launcher.lastUrl(), oldUrl);
}

// The agent holds back its first status answer for 1800 ms, so a try with a shorter timeout has to
// give up and a later one succeed. The wrapped step measures how long each try really took.
TEST_F(AgentStandInTest, StatusTriesEndAtTheirTimeOut) {
    Install(dir_ / "setup" / "Apps" / "Halvane" / "Agent",
            ", \"faults\": [{\"method\": \"GET\", \"path\": \"/agent\", \"requests\": \"1\", "
            "\"delay_ms\": 1800}]");
    AgentServer server("default", setupExe_.string(), "zhCN", kTransportCurl, "");
    AgentLauncher& launcher = server.launcher();
    AgentLauncher::ConnectSteps steps = launcher.DefaultConnectSteps();
    struct Try {
        uint32_t timeoutMs;
        int64_t tookMs;
        bool ok;
    };
    std::vector<Try> tries;
    steps.statusTry = [&](uint32_t timeoutMs) {
        int64_t start = Zelvarn::Time::TickMilliseconds();
        bool ok = launcher.TryStatus(timeoutMs);
        tries.push_back({timeoutMs, Zelvarn::Time::TickMilliseconds() - start, ok});
        return ok;
    };
    launcher.SetConnectSteps(steps);
    Connect(server);
    ASSERT_FALSE(tries.empty());
    EXPECT_TRUE(tries.back().ok);
    bool timedOut = false;
    for (const Try& t : tries) {
        if (t.ok) continue;
        // Allows 1500 ms beyond the limit for slow machines: a try given 1000 ms may take 2500.
        EXPECT_LE(t.tookMs, t.timeoutMs + 1500) << t.timeoutMs;
        // A try that fails early, for instance while nobody listens yet, is no time-out. Only one
        // that lasted to within 100 ms of its limit counts, and at least one has to.
        timedOut = timedOut || t.tookMs >= t.timeoutMs - 100;
    }
    EXPECT_TRUE(timedOut);
}

// A quit ends the waits for an agent that accepted and never answers within about a second:
// the status try when the stop flag is set during it, and the goodbye, over HTTP and then the
// pipe as the setup sends it.
TEST_F(AgentStandInTest, AQuitEndsTheWaitsForAHungAgent) {
    // The status fault begins with the second request, so the connect itself is answered and only
    // later status tries hang. Goodbyes hang from the first one.
    Install(dir_ / "setup" / "Apps" / "Halvane" / "Agent",
            ", \"faults\": [{\"method\": \"GET\", \"path\": \"/agent\", \"requests\": \"2-\", "
            "\"delay_ms\": 20000}, {\"method\": \"DELETE\", \"path\": \"/agent\", "
            "\"requests\": \"1-\", \"delay_ms\": 20000}]");
    AgentServer server("default", setupExe_.string(), "zhCN", kTransportCurlThenPipe, "");
    Connect(server);
    AgentLauncher& launcher = server.launcher();

    // Sets the flag 300 ms into the status try, which is already waiting for its answer by then.
    std::thread quit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        launcher.SetStopFlag();
    });
    auto start = std::chrono::steady_clock::now();
    // An EXPECT and not an ASSERT: returning here with the thread still joinable would end the
    // whole process.
    EXPECT_FALSE(launcher.TryStatus(30000));
    quit.join();
    // Far below both the 30 s timeout and the 20 s delay, so only the stop flag can have ended the
    // try.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));

    start = std::chrono::steady_clock::now();
    server.Shutdown();
    // The flag is still set, so neither the HTTP attempt nor the pipe attempt may sit out its 20 s
    // delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

}  // namespace
}  // namespace Agent
