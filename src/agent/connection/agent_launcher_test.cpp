/*
 * Runs the launcher against real files with real permission bits, and with recorded replacements
 * for starting processes, sleeping and the clock. The fixture lays out a setup folder, option
 * files and agents, and its tests cover the search, the port file, the launch argument and the
 * reply check. ConnectSchedule serves the tests of Connect: its lambdas write a log and advance a
 * counter that stands for the time, so half a minute of polling passes at once.
 */
#include "agent/connection/agent_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/machine_root_support.h"
#include "support/process_fake.h"
#include "support/temp_dir.h"

namespace Agent {
namespace {

namespace fs = std::filesystem;

// gtest makes a new fixture for every test, so no file or permission bit carries over. SetUp
// creates the setup file only; common_ is just the path where the last route looks until
// PlaceAgent puts something there.
class AgentLauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setupExe_ = dir_ / "setup" / "Setup.exe";
        zvtest::WriteFile(setupExe_, "setup");
        common_ = root_.path() / "ProgramData" / "Halvane" / "Agent";
    }

    // A program file named Agent.exe in the folder, writable by its owner only.
    static fs::path PlaceAgent(const fs::path& folder) {
        zvtest::WriteFile(folder / "Agent.exe", "agent");
        // Set outright rather than left to the umask, since a group or other write bit on the file
        // or its folder would make the first two routes refuse it.
        fs::permissions(folder / "Agent.exe", fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
        return folder / "Agent.exe";
    }

    void WriteOptions(const std::string& text) {
        zvtest::WriteFile(dir_ / "setup" / "Setup.DEBUG", text);
        fs::permissions(dir_ / "setup" / "Setup.DEBUG", fs::perms(0644));
    }

    // Uses a new launcher for each search. On failure the result is the "(missing) " mark and the
    // buffer's text, so one comparison covers both the outcome and the last path tried.
    std::string Find(const std::string& basePath, bool* found = nullptr) {
        AgentLauncher launcher(basePath, "zhCN", "", 1);
        char buffer[520];
        bool ok = launcher.FindAgentExecutable(buffer, sizeof buffer);
        if (found) *found = ok;
        return ok ? std::string(buffer) : "(missing) " + std::string(buffer);
    }

    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot root_;
    fs::path setupExe_;
    fs::path common_;
};

// Fills the places from the last in the search order to the first; each new Agent.exe must win
// over those already there.
TEST_F(AgentLauncherTest, FindsAgentByEachRouteInTurn) {
    bool found = true;
    EXPECT_EQ(Find(setupExe_.string(), &found),
              "(missing) " + (common_ / "Agent.exe").string());
    EXPECT_FALSE(found);

    fs::path inCommon = PlaceAgent(common_);
    EXPECT_EQ(Find(setupExe_.string()), inCommon.string());

    fs::path beside = PlaceAgent(dir_ / "setup" / "Apps" / "Halvane" / "Agent");
    EXPECT_EQ(Find(setupExe_.string()), beside.string());

    // An option file naming a folder without Agent.exe falls back to the default search.
    WriteOptions("agentdir=" + (dir_ / "nowhere").string() + "\r\n");
    EXPECT_EQ(Find(setupExe_.string()), beside.string());

    fs::path halvane = PlaceAgent(dir_ / "games" / "Halvane" / "Agent");
    // A lone carriage return ends the first line, and the last line has no line end at all.
    WriteOptions("x=1\rhlvndir=" + (dir_ / "games" / "Halvane").string());
    EXPECT_EQ(Find(setupExe_.string()), halvane.string());

    fs::path own = PlaceAgent(dir_ / "own");
    // hlvndir= stands first and its agent still exists, yet agentdir= wins.
    WriteOptions("hlvndir=" + (dir_ / "games" / "Halvane").string() + "\nagentdir=" +
                 (dir_ / "own").string() + "\n");
    EXPECT_EQ(Find(setupExe_.string()), own.string());
}

// The setup lies in apps/HALVANE, the agent in Apps/Halvane, which are separate folders where file
// names are case-sensitive. The match ignores case, the base is cut back to top, and the search
// goes on in the fixed spelling.
TEST_F(AgentLauncherTest, TheHalvaneLayoutAboveTheSetupAnyCase) {
    fs::path setup = dir_ / "top" / "apps" / "HALVANE" / "Setup" / "Setup.exe";
    zvtest::WriteFile(setup, "setup");
    fs::path agent = PlaceAgent(dir_ / "top" / "Apps" / "Halvane" / "Agent");
    EXPECT_EQ(Find(setup.string()), agent.string());
    // Given as a folder, with backslashes, the result is written with forward slashes.
    std::string folder = (dir_ / "top" / "apps" / "HALVANE" / "Setup").string();
    std::string back = folder;
    for (size_t at = 1; at < back.size(); ++at)
        if (back[at] == '/') back[at] = '\\';
    EXPECT_EQ(Find(folder), agent.string());
}

TEST_F(AgentLauncherTest, RoutesOthersCanChangeAreNotTaken) {
    fs::path inCommon = PlaceAgent(common_);
    fs::path own = PlaceAgent(dir_ / "own");
    WriteOptions("agentdir=" + (dir_ / "own").string());
    // Shows that the option file route works with these modes, so a later fall to the common
    // folder comes from the changed bits.
    EXPECT_EQ(Find(setupExe_.string()), own.string());

    // 0775 lets the group write, 0757 lets others; either alone must refuse the agent. The table
    // covers what the route checks: the program, its folder and the option file.
    struct Case {
        fs::path path;
        fs::perms mode;
        fs::perms restore;
    } cases[] = {
        {own, fs::perms(0775), fs::perms(0755)},
        {own, fs::perms(0757), fs::perms(0755)},
        {dir_ / "own", fs::perms(0775), fs::perms(0755)},
        {dir_ / "setup" / "Setup.DEBUG", fs::perms(0666), fs::perms(0644)},
    };
    for (const Case& c : cases) {
        fs::permissions(c.path, c.mode);
        EXPECT_EQ(Find(setupExe_.string()), inCommon.string()) << c.path;
        fs::permissions(c.path, c.restore);
    }
    fs::path beside = PlaceAgent(dir_ / "setup" / "Apps" / "Halvane" / "Agent");
    // Without the option file the search reaches the folder beside the setup, whose agent is
    // refused for its folder's mode.
    fs::remove(dir_ / "setup" / "Setup.DEBUG");
    fs::permissions(beside.parent_path(), fs::perms(0777));
    EXPECT_EQ(Find(setupExe_.string()), inCommon.string());
}

TEST_F(AgentLauncherTest, OptionFileNameTakesTheDotOfTheFileNameOnly) {
    // The file name has no dot, its folder has. Cutting there would give .DEBUG directly in dir_
    // instead of setup.DEBUG in .local.
    fs::path setup = dir_ / ".local" / "setup";
    zvtest::WriteFile(setup, "setup");
    fs::path own = PlaceAgent(dir_ / "own");
    zvtest::WriteFile(dir_ / ".local" / "setup.DEBUG", "agentdir=" + (dir_ / "own").string());
    fs::permissions(dir_ / ".local" / "setup.DEBUG", fs::perms(0644));
    EXPECT_EQ(Find(setup.string()), own.string());
}

TEST_F(AgentLauncherTest, PortFile) {
    fs::path agent = PlaceAgent(common_);
    // The two long texts hold over a million digits, of which 16 bytes are read. 1123 followed by
    // sevens passes 65535 at its sixth digit and gives the default; after 1124 a space ends the
    // number, so what follows does not matter.
    struct Case {
        std::string text;
        int port;
    } cases[] = {
        {"1121\r\n", 1121}, {"", 1119},     {"abc", 1119},   {"0", 1119},
        {"70000", 1119},    {"65535", 65535}, {"1", 1},      {"  1122x", 1122},
        {"-1", 1119},       {"99999999999999999999", 1119},
        {"1123" + std::string(1 << 20, '7'), 1119},
        {"1124           " + std::string(1 << 20, '7'), 1124},
    };
    AgentLauncher launcher(setupExe_.string(), "zhCN", "", 1);
    EXPECT_EQ(launcher.ReadAgentPort(), 1119);
    for (const Case& c : cases) {
        zvtest::WriteFile(common_ / "Agent.dat", c.text);
        EXPECT_EQ(launcher.ReadAgentPort(), c.port) << c.text.substr(0, 20);
    }
}

TEST_F(AgentLauncherTest, LaunchPassesOneArgumentOfJoinedOptions) {
    fs::path agent = PlaceAgent(common_);
    // Branch 1 adds no switch, and 0 gives the same one as 2. In the last case the locale is cut
    // at its carriage return, and the session, cut at its first character, leaves no option.
    struct Case {
        const char* locale;
        const char* session;
        int32_t branch;
        const char* argument;
    } cases[] = {
        {"zhCN", "", 1, "--locale=zhCN"},
        {"zhCN", "S1", 2, "--locale=zhCN\n--session=S1\n--switcherretail"},
        {"zhCN", "", 3, "--locale=zhCN\n--switcherbeta"},
        {"zhCN", "S2", 4, "--locale=zhCN\n--session=S2\n--switcherptr"},
        {"zhCN", "", 0, "--locale=zhCN\n--switcherretail"},
        // The options are the lines of the argument: a value adds none of its own.
        {"zhCN", "S3\n--scenario=/tmp/x", 1, "--locale=zhCN\n--session=S3"},
        {"zhCN\r\n--port=1", "\n--x", 3, "--locale=zhCN\n--switcherbeta"},
    };
    for (const Case& c : cases) {
        zvtest::FakeLauncher fake;
        AgentLauncher launcher(setupExe_.string(), c.locale, c.session, c.branch);
        std::vector<uint32_t> sleeps;
        AgentLauncher::ConnectSteps steps = launcher.DefaultConnectSteps();
        steps.sleep = [&](uint32_t ms) { sleeps.push_back(ms); };
        launcher.SetConnectSteps(steps);
        ASSERT_TRUE(launcher.LaunchAgent());
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].request.program, agent.string());
        // The expected vector has one element: the options arrive as a single argument with line
        // breaks inside.
        EXPECT_EQ(fake.calls[0].request.arguments, std::vector<std::string>{c.argument});
        EXPECT_EQ(sleeps, std::vector<uint32_t>{100});
    }
    {
        zvtest::FakeLauncher fake;
        fake.answer = false;
        AgentLauncher launcher(setupExe_.string(), "zhCN", "", 1);
        EXPECT_FALSE(launcher.LaunchAgent());
    }
    // The agent in the common folder is still found with this mode, so the refusal comes from
    // LaunchAgent itself, before the process launcher is called.
    fs::permissions(agent, fs::perms(0777));
    zvtest::FakeLauncher fake;
    AgentLauncher launcher(setupExe_.string(), "zhCN", "", 1);
    EXPECT_FALSE(launcher.LaunchAgent());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(AgentLauncherTest, SessionIsBoundedTo31Characters) {
    AgentLauncher launcher(setupExe_.string(), "zhCN", std::string(40, 's'), 1);
    EXPECT_EQ(std::string(launcher.session()), std::string(31, 's'));
}

TEST_F(AgentLauncherTest, AcceptsOnlyAWholeReplyFromTheAgentFound) {
    fs::path agent = PlaceAgent(common_);
    const std::string good = R"({"version": "3.1.0.55", "pid": 4321, "user_id": "S-1-22-1-1000",
        "authorization": "0123456789abcdef0123456789abcdef", "session": "sess", "state": 1004})";
    // A status other than 200, a missing version or pid, a pid that is not the agent's, and a
    // version of 32 characters, which with its terminator needs 33 bytes, are each enough for a
    // refusal.
    struct Case {
        int status;
        std::string text;
        bool isAgent;
        bool accepted;
    } cases[] = {
        {200, good, true, true},
        {200, good, false, false},
        {201, good, true, false},
        {200, R"({"pid": 4321})", true, false},
        {200, R"({"version": "1"})", true, false},
        {200, R"({"version": ")" + std::string(32, 'v') + R"(", "pid": 1})", true, false},
    };
    for (const Case& c : cases) {
        AgentLauncher launcher(setupExe_.string(), "zhCN", "old", 1);
        AgentLauncher::ConnectSteps steps = launcher.DefaultConnectSteps();
        // Keeps what the launcher asked about, to show that it pairs the pid of the reply with the
        // path found on disk.
        std::string checked;
        steps.isAgentProcess = [&](int32_t pid, const std::string& path) {
            checked = std::to_string(pid) + " " + path;
            return c.isAgent;
        };
        launcher.SetConnectSteps(steps);
        EXPECT_EQ(launcher.AcceptStatusReply(c.status, c.text, 1555), c.accepted) << c.text;
        EXPECT_EQ(launcher.connected(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(checked, "4321 " + agent.string());
            EXPECT_STREQ(launcher.version(), "3.1.0.55");
            EXPECT_EQ(launcher.pid(), 4321);
            EXPECT_EQ(launcher.userId(), "S-1-22-1-1000");
            EXPECT_STREQ(launcher.authorization(), "0123456789abcdef0123456789abcdef");
            EXPECT_STREQ(launcher.session(), "sess");
            EXPECT_EQ(launcher.port(), 1555);
        } else {
            // These are the values a new launcher starts with; 1120 is the initial port_, not the
            // 1119 used when the port file is missing.
            EXPECT_EQ(launcher.pid(), -1);
            EXPECT_EQ(launcher.port(), 1120);
            EXPECT_STREQ(launcher.session(), "old");
        }
    }
    // A token or session too long for its field keeps the old one.
    AgentLauncher launcher(setupExe_.string(), "zhCN", "old", 1);
    AgentLauncher::ConnectSteps steps = launcher.DefaultConnectSteps();
    steps.isAgentProcess = [](int32_t, const std::string&) { return true; };
    launcher.SetConnectSteps(steps);
    EXPECT_TRUE(launcher.AcceptStatusReply(
        200, R"({"version": "1", "pid": 2, "authorization": ")" + std::string(33, 'a') +
                 R"(", "session": ")" + std::string(32, 's') + R"("})", 1119));
    EXPECT_STREQ(launcher.authorization(), "");
    EXPECT_STREQ(launcher.session(), "old");
}

// Connect's steps on a clock of the test's own: every sleep and every try moves it on.
class ConnectSchedule {
  public:
    explicit ConnectSchedule(AgentLauncher& launcher) : launcher_(launcher) {
        // isAgentProcess stays empty: AcceptStatusReply calls it, and the replaced statusTry does
        // not get there.
        AgentLauncher::ConnectSteps steps;
        // checks counts from 0 and includes the check before the launch, so runningFrom 3 means
        // the third polling pass. With -1 the counter is not touched.
        steps.isAgentRunning = [this] { return runningFrom >= 0 && checks++ >= runningFrom; };
        steps.launch = [this] {
            log += "launch ";
            return launches;
        };
        steps.statusTry = [this](uint32_t timeoutMs) {
            log += std::to_string(timeoutMs) + " ";
            now += tryCostMs;
            return ++tries == succeedOnTry;
        };
        steps.nowMs = [this] { return now; };
        steps.sleep = [this](uint32_t ms) {
            now += ms;
            ++sleeps;
            // Acts like a stop from outside during a pause; Connect looks at the flag right after
            // it.
            if (stopAfterSleeps > 0 && sleeps == stopAfterSleeps) launcher_.SetStopFlag();
        };
        launcher.SetConnectSteps(steps);
    }

    int runningFrom = -1;  // the first check (0-based) that finds Agent.exe running; -1 never
    bool launches = true;
    int succeedOnTry = 0;  // 1-based; 0 never
    int64_t tryCostMs = 0;
    int stopAfterSleeps = 0;

    int checks = 0;
    int tries = 0;
    int sleeps = 0;
    int64_t now = 0;
    std::string log;

  private:
    AgentLauncher& launcher_;
};

TEST(AgentLauncherConnect, Schedule) {
    // A number in the log is the time-out of one try. An agent appearing on the third pass starts
    // at 4000, because 1000 and 2000 went by unused. Tries of 10000 ms with pauses of 100 put the
    // clock at 30300 after three passes, over the limit of 30000, so the last long try follows.
    // With no try at all it takes 301 pauses, to 30100, to pass the limit. connected is compared
    // with what Connect returns.
    struct Case {
        const char* what;
        int runningFrom;
        bool launches;
        int succeedOnTry;
        int64_t tryCostMs;
        int stopAfterSleeps;
        bool connected;
        const char* log;
        int sleeps;
    } cases[] = {
        {"running and answering", 0, true, 1, 0, 0, true, "30000 ", 0},
        {"not startable", -1, false, 0, 0, 0, false, "launch ", 0},
        {"running but silent, then answers", 0, true, 3, 0, 0, true,
         "30000 launch 1000 2000 ", 1},
        {"appears on the third pass", 3, true, 2, 0, 0, true, "launch 4000 8000 ", 3},
        {"stopped while polling", -1, true, 0, 0, 5, false, "launch ", 5},
        {"tries that take their time", 1, true, 0, 10000, 0, false,
         "launch 1000 2000 4000 30000 ", 3},
        {"never seen running", -1, true, 0, 0, 0, false, "launch ", 301},
    };
    for (const Case& c : cases) {
        AgentLauncher launcher("/nowhere/Setup.exe", "zhCN", "", 1);
        ConnectSchedule schedule(launcher);
        schedule.runningFrom = c.runningFrom;
        schedule.launches = c.launches;
        schedule.succeedOnTry = c.succeedOnTry;
        schedule.tryCostMs = c.tryCostMs;
        schedule.stopAfterSleeps = c.stopAfterSleeps;
        EXPECT_EQ(launcher.Connect(), c.connected) << c.what;
        EXPECT_EQ(schedule.log, c.log) << c.what;
        EXPECT_EQ(schedule.sleeps, c.sleeps) << c.what;
    }
}

TEST(AgentLauncherConnect, AStopBeforeTheLaunchStartsNothing) {
    // Also no status try of a running agent, which can take half a minute.
    for (int runningFrom : {-1, 0}) {
        AgentLauncher launcher("/nowhere/Setup.exe", "zhCN", "", 1);
        ConnectSchedule schedule(launcher);
        schedule.runningFrom = runningFrom;
        // The first try would succeed, so an ignored stop would show as a true result when the
        // agent runs, and as a launch in the log when it does not.
        schedule.succeedOnTry = 1;
        launcher.SetStopFlag();
        EXPECT_FALSE(launcher.Connect()) << runningFrom;
        EXPECT_EQ(schedule.log, "") << runningFrom;
    }
}

}  // namespace
}  // namespace Agent
