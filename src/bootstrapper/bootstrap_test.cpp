/*
 * Drives the setup program's state machine from start to exit against scripted fakes and checks
 * the road it walked, the error it showed and the process it started. Make builds a Bootstrap on a
 * temporary data folder and keeps raw pointers to its fake updater and agent; a test scripts
 * those, calls Run, and reads the walked states back from the captured log. The restart tests put
 * an argument-recording helper where the program or the elevation helper belongs, then parse its
 * record. The fakes, log and shown error outlive a single Bootstrap, so tests that run several
 * must clear them in between.
 */
#include "bootstrapper/bootstrap.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bootstrapper/base64.h"
#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/crash_report.h"
#include "bootstrapper/error_tables.h"
#include "bootstrapper/settings.h"
#include "core/hash/fnv.h"
#include "core/process/process_snapshot.h"
#include "support/argv_echo_support.h"
#include "support/file_fake.h"
#include "support/gui_controller_fake.h"
#include "support/identity_fake.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"
#include "support/program_document_support.h"
#include "support/setup_events_fake.h"
#include "support/setup_flow_fakes.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

namespace fs = std::filesystem;
using zvtest::FakeAgentManager;
using zvtest::FakeUpdater;

// The level whose messages States() searches; a state line logged at another level would not be
// counted.
constexpr int kInfo = 2;
constexpr char kExeName[] = "Kelvorn China Setup.exe";

// Crash reporting as the work side configures it; nothing is installed in the test.
std::vector<std::pair<std::string, int32_t>> g_crashConfigurations;

// Swapped in for the crash reporter's configurer for the length of a test. It appends, so a test
// can check which configuration came last and not only that there was one.
void RecordCrashConfiguration(const std::string& folder, int32_t build) {
    g_crashConfigurations.emplace_back(folder, build);
}

// One run of the work side with scripted parts: the updater, the agent manager and the
// machine are fakes, the folders live in a temporary data folder.
class BootstrapTest : public ::testing::Test {
  protected:
    // The program path is derived from dir_, so dir_ has to be declared, and thereby constructed,
    // before system_.
    BootstrapTest() : system_((dir_ / "Downloads" / kExeName).string()) {
        zvtest::WriteFile(dir_ / "Downloads" / kExeName, "setup");
        // An installed agent with a numbered build, so the agent stage keeps it.
        zvtest::WriteFile(Data() / "Agent" / "Agent.exe", "agent");
        // The folder's number matches the last part of the version given to Agent.exe just below,
        // build 100.
        zvtest::WriteFile(Data() / "Agent" / "Agent.100" / "Agent.exe", "agent");
        env_.versions[(Data() / "Agent" / "Agent.exe").string()] = {1, 0, 0, 100};
        // The list is global and would otherwise still hold what the preceding test configured.
        g_crashConfigurations.clear();
        previousConfigurer_ = SetCrashReportConfigurer(&RecordCrashConfiguration);
    }
    // The configurer is process-wide, so the one found at construction is put back before the next
    // test.
    ~BootstrapTest() override { SetCrashReportConfigurer(previousConfigurer_); }

    fs::path Data() const { return dir_ / "data"; }
    fs::path ProductSetupExe() const { return Data() / "Setup" / "kvcn" / kExeName; }

    // The command line is the program, --hlvndir (unless without it) and --locale=enUS (unless
    // a locale is given), then the extra options.
    Bootstrap& Make(std::vector<std::string> extra = {}, bool withDataFolder = true) {
        // The path is read here, once, so a test that wants another program path must set
        // system_.path before it calls Make.
        std::vector<std::string> arguments{system_.path};
        if (withDataFolder) arguments.push_back("--hlvndir=" + Data().string());
        // A prefix match at position 0, so "--locale=deDE" suppresses the default enUS and no
        // second locale gets onto the command line.
        const bool locale = std::any_of(extra.begin(), extra.end(), [](const std::string& a) {
            return a.rfind("--locale", 0) == 0;
        });
        if (!locale) arguments.push_back("--locale=enUS");
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        BootstrapParts parts;
        parts.arguments = arguments;
        parts.environment = &env_;
        // The Bootstrap receives ownership and updater_ stays a plain pointer to the same object,
        // valid until bootstrap_ is reset or replaced. Tests use updater_ and agent_ right after
        // Make, so both factories have to run while the Bootstrap is constructed.
        parts.makeUpdater = [this](IGuiController*, std::shared_ptr<Locator>) {
            auto updater = std::make_unique<FakeUpdater>();
            updater_ = updater.get();
            return updater;
        };
        // The fake gets the same launch manager as the Bootstrap, which is how a test can see what
        // the agent side reads from the options at launch.
        parts.makeAgentManager = [this](std::shared_ptr<LaunchManager> launchManager,
                                        std::shared_ptr<Locator>) {
            auto agent = std::make_unique<FakeAgentManager>(launchManager);
            agent_ = agent.get();
            return agent;
        };
        // The new Bootstrap is complete before the assignment destroys an old one. Loops therefore
        // reset bootstrap_ at the end of a pass, so that two are not alive together.
        bootstrap_ = std::make_unique<Bootstrap>(&gui_, std::move(parts));
        return *bootstrap_;
    }

    // Runs the thread's body on this thread; the states it walked.
    std::vector<int32_t> Run() {
        // Runs synchronously, so hooks scripted on the fakes execute on the test's own thread
        // here. Tests that need the work side on its own thread use StartThread and JoinThread
        // instead.
        bootstrap_->ThreadMain();
        EXPECT_TRUE(gui_.IsFinished());
        return States();
    }

    // Rebuilds the road from the log: the text after the prefix is compared with the name of each
    // state from -1 to STATE_EXITING, and the match gives the number. It reads the whole captured
    // log, so a second run in the same test needs log_.Clear() first or its states are appended to
    // the first run's.
    std::vector<int32_t> States() const {
        std::vector<int32_t> states;
        const std::string prefix = "Bootstrapper State: ";
        for (const std::string& message : log_.Messages(kInfo)) {
            if (message.rfind(prefix, 0) != 0) continue;
            for (int32_t state = -1; state <= STATE_EXITING; ++state)
                if (message.substr(prefix.size()) == StateName(state)) states.push_back(state);
        }
        return states;
    }

    // The text ends in the code as eight hexadecimal digits: setup code 79 ends in 0000004F and
    // agent code 2100 in 00000834. The letters before the digits differ between setup codes (BTS)
    // and agent codes (AGT).
    std::string ErrorCode() const { return gui_.GetError().codeText; }

    bool Logged(const std::string& text) const {
        for (const hlvn::log::Entry& entry : log_.Entries())
            if (entry.message.find(text) != std::string::npos) return true;
        return false;
    }

    // Declaration order matters from here on: dir_ comes first because other members build paths
    // from it, and bootstrap_ comes after the fakes so that it is destroyed before the objects it
    // points to.
    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot machine_;
    zvtest::FakeSystemInfo system_;
    zvtest::FakeGuiController gui_;
    zvtest::FakeSetupEvents events_;
    zvtest::ScopedLogCapture log_;
    zvtest::FakeSetupEnvironment env_;
    // Not owned. Both pointers are set by the factories in Make and dangle once bootstrap_ is
    // reset, so what a test wants from them must be read before the reset.
    FakeUpdater* updater_ = nullptr;
    FakeAgentManager* agent_ = nullptr;
    std::unique_ptr<Bootstrap> bootstrap_;
    CrashReportConfigurer previousConfigurer_ = nullptr;
};

// The road with nothing special on it. States 6, 7 and 8 check, update and launch the client, and
// 12 is the exit. The gap is made of side branches: 9 registers the client, 10 installs the
// launcher and 11 restarts the program.
const std::vector<int32_t> kNormalRoad = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12};

// The window asks for the exit once the player has closed it: a start that still waits for
// the agent is told to give up, so the thread ends at once instead of after the agent's wait.
TEST_F(BootstrapTest, AnExitRequestCancelsTheWaitForTheAgent) {
    Make();
    std::atomic<bool> starting{false};
    // Runs on the work thread and stands for a slow agent start. It holds for at most 4000 × 5 ms,
    // about 20 s, and leaves early only when a cancel is counted.
    agent_->script.Then("StartAgent", [&] {
        starting = true;
        for (int i = 0; i < 4000 && agent_->connectCancels == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(bootstrap_->StartThread());
    // The exit must be requested while StartAgent is blocked; asked for earlier, the run could end
    // without having reached the wait at all.
    for (int i = 0; i < 2000 && !starting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(starting);
    const auto closed = std::chrono::steady_clock::now();
    gui_.RequestQuit();
    bootstrap_->RequestState(STATE_EXITING);
    bootstrap_->JoinThread();
    // Five seconds lies well below the 20 s the hook would hold, so passing means the wait was
    // cancelled and did not simply run out.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
    EXPECT_GE(agent_->connectCancels.load(), 1);
    // Giving up because the player closed the window is not a failure and must not leave an error
    // on show.
    EXPECT_TRUE(ErrorCode().empty());
}

TEST_F(BootstrapTest, TheNormalRoadWalksEveryStateOnce) {
    Make();
    // Last, after the folders the options set: the agent folder and this program's build.
    ASSERT_FALSE(g_crashConfigurations.empty());
    EXPECT_EQ(g_crashConfigurations.back(), std::make_pair((Data() / "Agent").string(), 2421));
    EXPECT_EQ(Run(), kNormalRoad);
    EXPECT_EQ(ErrorCode(), "");
    EXPECT_EQ(agent_->script.Count("InstallClient"), 1);
    EXPECT_EQ(agent_->script.Count("InstallAgent"), 0);
    // The last progress call has to be the full bar in the final zone; an earlier zone's value
    // arriving late would fail here.
    EXPECT_EQ(gui_.ProgressCalls().back(),
              (zvtest::FakeGuiController::ProgressCall{ZONE_DONE, 1.0f}));
}

TEST_F(BootstrapTest, WithoutAnInstalledClientItIsRegisteredThenInstalled) {
    Make();
    // The three flags are, in order, whether the agent has the client's record, whether a
    // registration is still running, and whether the client is registered. Both answers say
    // unregistered: the first check leads to 9, and the second, after a registration that
    // succeeded, leads to 10 instead of registering again.
    agent_->clientGame = {ClientGameState{true, false, false}, ClientGameState{true, false, false}};
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 9, 6, 10, 7, 8, 12}));
    EXPECT_EQ(agent_->script.Count("RegisterLauncherInstructions"), 1);
    EXPECT_EQ(agent_->script.Count("InstallLauncher"), 1);
}

TEST_F(BootstrapTest, AMissingAgentIsDownloadedAndTheFirstInstallIsNotVerified) {
    // Without a version for Agent.exe the agent counts as missing, although its files are still in
    // the data folder.
    env_.versions.clear();
    Make();
    EXPECT_EQ(Run(), kNormalRoad);
    // One entry means one package install, and false means it ran without verification.
    // Verification is switched on by a recovery, as
    // AgentCodes2200To2299RedoTheAgentStageOnceWithVerification shows.
    EXPECT_EQ(updater_->installVerify, (std::vector<bool>{false}));
}

// Loop over the client check and its routes: what the agent knows decides the next state.
TEST_F(BootstrapTest, TheClientCheckRoutesOnWhatTheAgentKnows) {
    struct Case {
        const char* what;
        bool pendingInstall, pendingLaunch, launcherMode;
        int32_t next;
    };
    // The rows set the flags against the mode's default. A pending install wins over a pending
    // launch and over launcher mode, and a pending launch wins over setup mode; the mode decides
    // only when nothing is pending.
    const Case cases[] = {
        {"a pending install", true, true, true, STATE_UPDATE_CLIENT},
        {"a pending launch", false, true, false, STATE_LAUNCH_CLIENT},
        {"nothing pending, setup mode", false, false, false, STATE_UPDATE_CLIENT},
        {"nothing pending, launcher mode", false, false, true, STATE_LAUNCH_CLIENT},
    };
    for (const Case& c : cases) {
        log_.Clear();
        Make(c.launcherMode ? std::vector<std::string>{"--mode=launcher"}
                            : std::vector<std::string>{});
        // Set after Make, because Make creates a new fake agent for this pass.
        agent_->pendingInstall = c.pendingInstall;
        agent_->pendingLaunch = c.pendingLaunch;
        const std::vector<int32_t> states = Run();
        const auto at = std::find(states.begin(), states.end(), STATE_CHECK_CLIENT);
        ASSERT_NE(at, states.end()) << c.what;
        // The state logged directly after the check is the one the check chose, whatever happens
        // further down the road.
        EXPECT_EQ(*(at + 1), c.next) << c.what;
        bootstrap_.reset();
    }
}

// The wait for the launcher's record sleeps on the agent's wake-up event: the thread uses no
// processor time while it waits.
TEST_F(BootstrapTest, TheWaitForTheClientRecordUsesNoProcessorTime) {
    Make();
    // The record never appears, so the check keeps waiting until the test asks to quit.
    agent_->clientGame = {ClientGameState{false, false, false}};
    // -1 means that no wait has been seen yet. They are atomic because the hook writes them on the
    // work thread.
    std::atomic<int64_t> firstWait{-1}, lastWait{-1};
    auto cpuNow = [] {
        timespec now{};
        // This clock counts the calling thread only. The hook runs on the work thread, so the
        // sleeping test thread adds nothing to the figure.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    };
    // One hook serves one wait, so enough are queued to cover the five seconds.
    for (int i = 0; i < 200; ++i)
        agent_->script.Then("WaitForWakeUp", [&] {
            // The start value is taken at the first wait, which keeps the processor time of the
            // states before the check out of the difference.
            if (firstWait < 0) firstWait = cpuNow();
            lastWait = cpuNow();
        });
    ASSERT_TRUE(bootstrap_->StartThread());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    gui_.RequestQuit();
    bootstrap_->JoinThread();
    ASSERT_GE(firstWait.load(), 0);
    // Forty waits in 5 s is one every 125 ms. This lower bound shows that the thread was really
    // cycling through waits, so a low processor time cannot come from a thread that was stuck
    // elsewhere.
    EXPECT_GE(agent_->script.Count("WaitForWakeUp"), 40);
    // A thread that polled would spend most of the 5 s on the processor; a loaded machine can
    // make each of some 200 wake-ups cost a fraction of a millisecond.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int64_t kLimitNs = 250'000'000;  // the sanitizers slow each wake-up several times over
#else
    // 100 ms out of 5 s is 2 percent of the processor; spread over 200 wake-ups it allows half a
    // millisecond each.
    constexpr int64_t kLimitNs = 100'000'000;
#endif
    EXPECT_LT(lastWait - firstWait, kLimitNs) << "ns of the thread's processor time";
    // A quit from the window ends the loop where it stands, so the check remains the last state
    // and no exit state follows it.
    EXPECT_EQ(States().back(), STATE_CHECK_CLIENT);
}

TEST_F(BootstrapTest, TheAgentRunningAsAnotherUserEndsTheRun) {
    struct Case {
        std::string agentUser;
        bool quiet;
        std::string code;
    };
    // An empty user id counts as another user, just like a different one. The last row differs
    // from the running user only in letter case and passes, so the comparison ignores case. A
    // quiet run ends in the same place but shows no error.
    const Case cases[] = {
        {"S-1-22-1-1001", false, "ZVNQHNBTS0000000A"},
        {"", false, "ZVNQHNBTS0000000A"},
        {"S-1-22-1-1001", true, ""},
        {"s-1-22-1-1000", false, ""},
    };
    for (const Case& c : cases) {
        log_.Clear();
        gui_.SetError({});
        // The Apps/Halvane folder beside the program, together with no --hlvndir on the command
        // line, is what makes this run quiet.
        if (c.quiet) fs::create_directories(dir_ / "Downloads" / "Apps" / "Halvane");
        Make({}, !c.quiet);
        agent_->agentUserId = c.agentUser;
        const std::vector<int32_t> states = Run();
        EXPECT_EQ(ErrorCode(), c.code) << c.agentUser;
        // An error stops the road at 4 without the exit state, whereas the quiet refusal goes
        // through 12 like an ordinary end.
        const std::vector<int32_t> expected = !c.code.empty() ? std::vector<int32_t>{0, 1, 2, 3, 4}
                                              : c.quiet ? std::vector<int32_t>{0, 1, 2, 3, 4, 12}
                                                        : kNormalRoad;
        EXPECT_EQ(states, expected) << c.agentUser;
        EXPECT_EQ(bootstrap_->quiet(), c.quiet);
        bootstrap_.reset();
        // The folder would turn the next row quiet if that row also left out --hlvndir.
        fs::remove_all(dir_ / "Downloads" / "Apps");
    }
}

// Restarts: each respawns the program with the options as an argv, which a helper records.
class RestartTest : public BootstrapTest {
  protected:
    // A started program inherits the environment, and through this variable the helper learns
    // where to write its record. The same file is used for all starts in a test, so its absence
    // shows that nothing was started.
    RestartTest() : out_("ZV_ARGV_ECHO_OUT", (dir_ / "argv.rec").string()) {}

    // Makes the file a copy of the argv echo helper.
    void PlaceHelper(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // Overwriting is needed because the fixture has already put a dummy file at the program's
        // own path, and that file cannot be executed.
        fs::copy_file(zvtest::ArgvEchoPath(), path, fs::copy_options::overwrite_existing);
    }

    // The respawned program runs on its own, so the record may not exist yet when Run returns;
    // this waits for it.
    zvtest::EchoRecord Respawned() {
        zvtest::EchoRecord record;
        EXPECT_TRUE(zvtest::WaitForEchoRecord(dir_ / "argv.rec", &record));
        return record;
    }

    // The options of a respawned argv, read back as the new copy reads them.
    OptionMap Reparse(const std::vector<std::string>& argv, size_t skip) {
        std::vector<const char*> pointers;
        // The pointers refer into argv's strings, so argv must stay alive and unchanged until
        // ParseArgs has returned.
        for (size_t i = skip; i < argv.size(); ++i) pointers.push_back(argv[i].c_str());
        LaunchManager reader(std::make_shared<Locator>());
        OptionMap options;
        reader.ParseArgs(options, static_cast<int>(pointers.size()), pointers.data());
        return options;
    }

    // Returns argv.size() when the program is not in the list, and Reparse from that index yields
    // no options at all.
    static size_t ProgramIndex(const std::vector<std::string>& argv, const std::string& program) {
        return static_cast<size_t>(std::find(argv.begin(), argv.end(), program) - argv.begin());
    }

    zvtest::ScopedEnv out_;
};

TEST_F(RestartTest, RunSetupStartsTheProductCopyAndKeepsTheUsersOptions) {
    PlaceHelper(ProductSetupExe());
    Make({"--locale=deDE", "--custom=1", "--session=abc"});
    // One above this program's own build, 2421, so the installed product copy is the newer one and
    // state 1 goes to the restart.
    updater_->installedSetupBuild = 2422;
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 11, 12}));
    const zvtest::EchoRecord record = Respawned();
    EXPECT_EQ(record.argv[0], ProductSetupExe().string());
    const OptionMap options = Reparse(record.argv, 0);
    EXPECT_EQ(options.at("--locale"), "deDE");
    // The new copy runs from another folder, so it is told where the user's original program lies.
    // The unknown option --custom is passed on unchanged as well.
    EXPECT_EQ(options.at("--processpath"), system_.path);
    EXPECT_EQ(options.at("--custom"), "1");
    EXPECT_EQ(options.at("--session"), "abc");
    EXPECT_EQ(options.at("--mode"), "setup");
    EXPECT_EQ(options.count("--elevated"), 0u);
    EXPECT_TRUE(Logged("Respawning bootstrapper: path=" + ProductSetupExe().string()));
}

TEST_F(RestartTest, RunOriginalRelaunchesTheInitialProgramWithTheUpdateAndItsParent) {
    // This copy runs from the product setup folder and is told of a newer build.
    system_.path = ProductSetupExe().string();
    // The helper goes to the path this copy runs from, which is also the program that gets
    // relaunched here; the file in Downloads is only a dummy.
    PlaceHelper(ProductSetupExe());
    Make();
    updater_->updateAvailable = true;
    updater_->serviceLatestBuild = 2422;
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 11, 12}));
    const OptionMap options = Reparse(Respawned().argv, 0);
    // These two carry the newer build to the relaunched copy, so it need not find the update
    // again, and they let it recognise a restart for the same build.
    // ARestartNeverChainsForTheSameBuild starts with this very pair.
    EXPECT_EQ(options.at("--mfilurl"), "http://127.0.0.1/setup.mfil");
    EXPECT_EQ(options.at("--latestversion"), "2422");
    // Lets the relaunched copy wait until this process has gone before it looks for other
    // instances.
    EXPECT_EQ(options.at("--parentpid"), "4242");
    EXPECT_EQ(options.at("--locale"), "enUS");
}

TEST_F(RestartTest, ElevateRunsTheProgramThroughTheElevationHelper) {
    zvtest::FakeIdentity identity;
    // The echo program takes the elevation helper's place, so the record shows what the helper was
    // asked to run.
    identity.elevationHelper = zvtest::ArgvEchoPath();
    PlaceHelper(system_.path);
    // A user who is not an administrator in setup mode is sent from state 0 straight to the
    // restart, before the update check in state 1.
    env_.admin = false;
    Make({"--custom"});
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 11, 12}));
    EXPECT_TRUE(gui_.IsElevationRestartPending());
    const zvtest::EchoRecord record = Respawned();
    // The helper is given the program (after what the launcher puts in front of it).
    const size_t program = ProgramIndex(record.argv, system_.path);
    // Reparse would return an empty map for an index past the end, and the at() below would then
    // throw instead of failing with a clear message.
    ASSERT_LT(program, record.argv.size());
    const OptionMap options = Reparse(record.argv, program);
    EXPECT_EQ(options.count("--elevated"), 1u);
    EXPECT_EQ(options.count("--custom"), 1u);
    EXPECT_EQ(options.at("--hlvndir"), Data().string());
}

TEST_F(RestartTest, ARestartThatCannotHappenEndsWithItsCode) {
    struct Case {
        const char* what;
        bool elevationPossible, secondaryLogon, helper, tool;
        std::string code;
    };
    // The codes are hexadecimal: 25 is 37, 24 is 36, 23 is 35 and 5B is 91. A switched-off
    // secondary logon service is named as the cause whether elevation is impossible or the helper
    // fails, so 91 is left for a helper failure with the service on.
    const Case cases[] = {
        {"no elevation, secondary logon off", false, false, true, false, "ZVNQHNBTS00000025"},
        {"no elevation, the tool edition", false, true, true, true, "ZVNQHNBTS00000024"},
        {"no elevation", false, true, true, false, "ZVNQHNBTS00000023"},
        {"the helper fails, secondary logon off", true, false, false, false, "ZVNQHNBTS00000025"},
        {"the helper fails", true, true, false, false, "ZVNQHNBTS0000005B"},
    };
    for (const Case& c : cases) {
        gui_.SetError({});
        zvtest::FakeIdentity identity;
        if (c.helper)
            identity.elevationHelper = zvtest::ArgvEchoPath();
        else
            identity.elevationHelper = (dir_ / "no-such-helper").string();
        PlaceHelper(system_.path);
        // Settings are shared by the whole process. The flag is set before Make and cleared
        // straight after the run, so neither the next row nor another test inherits it.
        Settings::Get().isVelmoraTool = c.tool;
        env_.admin = false;
        env_.elevationPossible = c.elevationPossible;
        env_.secondaryLogon = c.secondaryLogon;
        Make();
        Run();
        Settings::Get().isVelmoraTool = false;
        EXPECT_EQ(ErrorCode(), c.code) << c.what;
        bootstrap_.reset();
    }
}

TEST_F(RestartTest, AMissingProgramEndsWith91) {
    Make();
    updater_->installedSetupBuild = 2422;
    // No helper was placed, so the product copy does not exist. The failed start ends the road at
    // 11 without the exit state.
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 11}));
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS0000005B");
}

TEST_F(RestartTest, AProgramOthersCanWriteIsNotStarted) {
    PlaceHelper(ProductSetupExe());
    // Group write permission alone is enough for the program to be refused, even though it exists
    // and could run.
    fs::permissions(ProductSetupExe(), fs::perms::group_write, fs::perm_options::add);
    Make();
    updater_->installedSetupBuild = 2422;
    Run();
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS0000005B");
    EXPECT_TRUE(Logged("Refusing to start a program that others can write."));
    EXPECT_FALSE(fs::exists(dir_ / "argv.rec"));
}

// A copy started for an update does not restart again for the same build.
TEST_F(RestartTest, ARestartNeverChainsForTheSameBuild) {
    system_.path = ProductSetupExe().string();
    PlaceHelper(ProductSetupExe());
    // The same options the original gets when it is relaunched for build 2422, so this copy looks
    // like the result of that restart.
    Make({"--mfilurl=http://127.0.0.1/setup.mfil", "--latestversion=2422"});
    updater_->updateAvailable = true;
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 11}));
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS0000005B");
    EXPECT_TRUE(Logged("Already restarted for setup build 2422. Not restarting again."));
    EXPECT_FALSE(fs::exists(dir_ / "argv.rec"));

    // Nor does the product copy start itself.
    gui_.SetError({});
    // The first run's error has just been cleared from the window; the old Bootstrap goes too
    // before a fresh one is made without the restart options.
    bootstrap_.reset();
    Make();
    // Newer than both this program and the build above, so only the fact that the program to start
    // is this very one can stop the restart.
    updater_->installedSetupBuild = 2423;
    Run();
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS0000005B");
    EXPECT_FALSE(fs::exists(dir_ / "argv.rec"));
}

// The relaunched original waits for its parent before it counts other instances, and the
// parent's pid goes no further.
TEST_F(BootstrapTest, TheRelaunchedOriginalWaitsForItsParent) {
    Make({"--parentpid=777", "--custom=x"});
    EXPECT_EQ(Run(), kNormalRoad);
    EXPECT_EQ(env_.waitedFor, (std::vector<uint32_t>{777}));
    // Only what belongs to the user is left to hand on. The pid is gone from both maps, so a later
    // restart cannot send a stale parent along.
    EXPECT_EQ(bootstrap_->launchManager().passThrough, (OptionMap{{"--custom", "x"}}));
    EXPECT_EQ(bootstrap_->launchManager().options.count("--parentpid"), 0u);
}

TEST_F(BootstrapTest, ASecondInstanceEndsTheRun) {
    struct Case {
        std::vector<std::string> options;
        std::optional<uint32_t> count;
        bool quiet;
        std::vector<int32_t> states;
        std::string code;
    };
    // One other copy ends an ordinary start with 11, hexadecimal 0B, or silently when quiet.
    // Without a usable count the run also ends, but through the exit state and with no error.
    // Copies started with --spawned or --elevated and runs in launcher mode go on despite the
    // other instance; launcher mode skips 7 because its check goes directly to the launch.
    const Case cases[] = {
        {{}, 1, false, {0}, "ZVNQHNBTS0000000B"},
        {{}, 1, true, {0, 12}, ""},
        {{}, std::nullopt, false, {0, 12}, ""},
        {{"--spawned"}, 1, false, kNormalRoad, ""},
        {{"--elevated"}, 1, false, kNormalRoad, ""},
        {{"--mode=launcher"}, 1, false, {0, 1, 2, 3, 4, 5, 6, 8, 12}, ""},
    };
    for (const Case& c : cases) {
        log_.Clear();
        gui_.SetError({});
        env_.processCount = c.count;
        if (c.quiet) fs::create_directories(dir_ / "Downloads" / "Apps" / "Halvane");
        Make(c.options, !c.quiet);
        EXPECT_EQ(Run(), c.states);
        EXPECT_EQ(ErrorCode(), c.code);
        bootstrap_.reset();
        fs::remove_all(dir_ / "Downloads" / "Apps");
    }
}

// Failures: counted, converted, recovered from by state, or shown.
class RecoveryTest : public BootstrapTest {};

TEST_F(RecoveryTest, TheTenthExceptionEndsTheRun) {
    Make();
    // More failures are queued than the limit allows, so the count of 10 below comes from the
    // limit and not from the script running dry.
    for (int i = 0; i < 12; ++i) agent_->script.Throw("StartAgent", AgentException(2, {}));
    // Once an agent has been installed in a run, the agent stage is not redone. Reporting the
    // install as failed keeps that recovery open, so the tenth exception is what ends the run.
    updater_->installAgentResult = false;
    Run();
    // Agent code 2 becomes 92, which redoes the agent stage each time.
    EXPECT_EQ(agent_->script.Count("StartAgent"), 10);
    EXPECT_EQ(bootstrap_->exceptionCount, 10);
    // The player sees the last failure in the agent's own form, while the reported event carries
    // the setup code for too many exceptions.
    EXPECT_EQ(ErrorCode(), "ZVNQHNAGT00000002");
    EXPECT_EQ(events_.Calls("ReportErrorString"),
              (std::vector<zvtest::FakeSetupEvents::Call>{
                  {"ReportErrorString",
                   {"2", "Exceeded maximum exception count", "ZVNQHNBTS000003E8"}}}));
    EXPECT_TRUE(bootstrap_->verifyAgentPackage);
}

TEST_F(RecoveryTest, TooLittleFreeSpaceEndsTheRunWith12) {
    struct Case {
        std::optional<uint64_t> freeSpace;
        std::string code;
    };
    // The limit is 100,000,000 bytes: one byte less raises 12, exactly that many do not.
    const Case cases[] = {
        {99'999'999, "ZVNQHNBTS0000000C"},
        {100'000'000, ""},
        {std::nullopt, ""},  // a failed query is not a full disk
    };
    for (const Case& c : cases) {
        gui_.SetError({});
        env_.freeSpace = c.freeSpace;
        Make();
        // Code 2100 in the client update is passed over on its own, so an error at the end can
        // come only from the free space.
        agent_->script.Throw("UpdateClient", AgentException(2100, {}));
        Run();
        EXPECT_EQ(ErrorCode(), c.code);
        // With enough space, or none known, the run reaches the launch; with too little it must
        // stop before it.
        EXPECT_EQ(agent_->script.Count("InstallClient"), c.code.empty() ? 1 : 0);
        bootstrap_.reset();
    }
}

// Conversions, each raised in the client update (which otherwise passes over one failure).
TEST_F(RecoveryTest, ConversionsOfAgentCodes) {
    struct Case {
        const char* what;
        BootstrapperException raised;
        std::vector<std::string> options;
        std::string code;
        std::string inMessage;
        std::string converted;  // the log's conversion line, when there is one
    };
    // Hexadecimal again: 325 is 805, 0D is 13, 4D is 77 and 5C is 92. A conversion keeps the
    // details, as the k=v row shows. Rows with an empty code were passed over, so the run ended
    // without an error.
    const Case cases[] = {
        {"an impediment ends at once", AgentException(805, {}), {}, "ZVNQHNAGT00000325", "", ""},
        {"a file in use ends with 13",
         AgentException(2602, {{"filename", "a.exe"}}),
         {},
         "ZVNQHNBTS0000000D",
         "\"a.exe\"",
         ""},
        {"75 in launcher mode is 77, then passed over",
         BootstrapperException(75, {{"k", "v"}}),
         {"--mode=launcher"},
         "",
         "",
         "Exception converted to: BootstrapperException(code=ZVNQHNBTS0000004D, details={k=v})"},
        {"75 in setup mode stays", BootstrapperException(75, {}), {}, "", "", ""},
        {"1 is 92",
         AgentException(1, {}),
         {},
         "",
         "",
         "Exception converted to: BootstrapperException(code=ZVNQHNBTS0000005C, details={})"},
        {"another code is passed over", AgentException(2100, {}), {}, "", "", ""},
    };
    for (const Case& c : cases) {
        log_.Clear();
        gui_.SetError({});
        Make(c.options);
        // In launcher mode the update follows a pending install.
        agent_->pendingInstall = true;
        agent_->script.Throw("UpdateClient", c.raised);
        Run();
        EXPECT_EQ(ErrorCode(), c.code) << c.what;
        // An empty inMessage is found at position 0, so those rows ask nothing of the message.
        EXPECT_NE(gui_.GetError().message.find(c.inMessage), std::string::npos) << c.what;
        // Compared both ways: a row without a conversion must not log one either.
        EXPECT_EQ(Logged("Exception converted to:"), !c.converted.empty()) << c.what;
        if (!c.converted.empty()) {
            EXPECT_TRUE(Logged(c.converted)) << c.what;
        }
        bootstrap_.reset();
    }
}

TEST_F(RecoveryTest, AgentCodes2200To2299RedoTheAgentStageOnceWithVerification) {
    Make();
    // The record is missing at the first check, which makes the check wait; at the second check,
    // after the agent stage was redone, the client is registered and the road goes on.
    agent_->clientGame = {ClientGameState{false, false, false}, ClientGameState{true, false, true}};
    agent_->fatalError = AgentException(2250, {});
    // Called before the run starts. The first wait finds the wake-up already there and lets the
    // agent's error 2250 through, which sends the road from 6 back to 2.
    agent_->WakeUp();
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 7, 8, 12}));
    EXPECT_TRUE(bootstrap_->verifyAgentPackage);
    EXPECT_TRUE(
        Logged("Exception converted to: BootstrapperException(code=ZVNQHNBTS0000004A, "
               "details={})"));
    EXPECT_EQ(ErrorCode(), "");
}

// The recovery table, state by state, with the flags that gate each row.
TEST_F(RecoveryTest, EachStateRecoversAsItsFlagsAllow) {
    // Ends before the exit state so that then() can append what a recovery adds, for example 7, 8,
    // 12.
    const std::vector<int32_t> kLauncherRoad = {0, 1, 2, 3, 4, 5, 6, 8};
    auto then = [](std::vector<int32_t> a, std::vector<int32_t> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool agentMissing;
        std::vector<std::pair<std::string, BootstrapperException>> throws;
        bool secondaryLogon;
        std::vector<int32_t> states;
        std::string code;
    };
    // The flags at work: going back to 1 needs a run in which no setup check was made, which
    // --spawned gives on the first pass; going back to 2 needs an agent that this run did not
    // install; and a failed launch first goes to the client update if none ran. A code that finds
    // its recovery already used up ends the run.
    const Case cases[] = {
        {"setup update retried while no check ran",
         {"--spawned"},
         true,
         {{"InstallAgent", BootstrapperException(79, {})}},
         true,
         {0, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 12},
         ""},
        {"but never for 37",
         {"--spawned"},
         true,
         {{"InstallAgent", BootstrapperException(37, {})}},
         true,
         {0, 1, 2},
         "ZVNQHNBTS00000025"},
        {"nor after a check",
         {},
         true,
         {{"InstallAgent", BootstrapperException(79, {})}},
         true,
         {0, 1, 2},
         "ZVNQHNBTS0000004F"},
        {"the agent stage is not redone once the agent was installed",
         {},
         true,
         {{"GetClientGame", AgentException(2250, {})}},
         true,
         {0, 1, 2, 3, 4, 5, 6},
         "ZVNQHNBTS0000004A"},
        {"agent and client update failures are each passed over once",
         {},
         false,
         {{"UpdateAgent", AgentException(2100, {})},
          {"UpdateClient", AgentException(2100, {})},
          {"InstallClient", BootstrapperException(93, {})}},
         true,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 5, 6, 7, 8, 12},
         ""},
        {"a failed launch with the secondary logon service off",
         {},
         false,
         {{"InstallClient", BootstrapperException(93, {})}},
         false,
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         "ZVNQHNBTS00000025"},
        {"a failed launch before any client update updates the client",
         {"--mode=launcher"},
         false,
         {{"LaunchClient", BootstrapperException(93, {})}},
         true,
         then(kLauncherRoad, {7, 8, 12}),
         ""},
        {"a second failed launch updates the agent when it was not wanted",
         {"--mode=launcher"},
         false,
         {{"LaunchClient", BootstrapperException(93, {})},
          {"LaunchClient", BootstrapperException(93, {})}},
         true,
         then(kLauncherRoad, {7, 8, 5, 6, 8, 12}),
         ""},
    };
    for (const Case& c : cases) {
        log_.Clear();
        gui_.SetError({});
        // The rows that fail in InstallAgent need a missing agent, because an installed one is
        // kept and InstallAgent is not called.
        if (c.agentMissing) env_.versions.clear();
        env_.secondaryLogon = c.secondaryLogon;
        Make(c.options);
        // The same failures are queued on both fakes, since the table does not say which of them
        // owns an operation. The one that is asked for it raises it, and the other's entry stays
        // unused.
        for (const auto& [op, exception] : c.throws) agent_->script.Throw(op, exception);
        for (const auto& [op, exception] : c.throws) updater_->script.Throw(op, exception);
        EXPECT_EQ(Run(), c.states) << c.what;
        EXPECT_EQ(ErrorCode(), c.code) << c.what;
        bootstrap_.reset();
        // Puts the installed agent back for rows that expect one; the map belongs to the fixture
        // and survives the reset.
        env_.versions[(Data() / "Agent" / "Agent.exe").string()] = {1, 0, 0, 100};
    }
}

TEST_F(RecoveryTest, TheUnregisteredClientCheckIsRetriedFourTimes) {
    Make();
    // With this single entry the answer stays unregistered at all five checks.
    agent_->clientGame = {ClientGameState{true, false, false}};
    // Six failures for five expected calls: a further attempt would also fail and show up in the
    // count.
    for (int i = 0; i < 6; ++i)
        agent_->script.Throw("RegisterLauncherInstructions", AgentException(2100, {}));
    // The pair 6, 9 appears five times, the first try and four retries, and the agent's own code
    // 2100 is shown at the end.
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 9, 6, 9, 6, 9, 6, 9, 6, 9}));
    EXPECT_EQ(agent_->script.Count("RegisterLauncherInstructions"), 5);
    EXPECT_EQ(ErrorCode(), "ZVNQHNAGT00000834");
}

// The thread's start, before the loop.
class ThreadStartTest : public RestartTest {};

TEST_F(ThreadStartTest, APathOf260BytesEndsWith90BeforeAnyFolderIsMade) {
    for (size_t length : {259u, 260u}) {
        gui_.SetError({});
        // The data folder must be gone beforehand, because its existence after the run tells
        // whether the path check came before the first folder was made.
        fs::remove_all(Data());
        const std::string folder = (dir_ / "").string();
        const std::string name = std::string("/") + kExeName;
        // Pads a folder name with 'p' until the whole path has exactly the wanted length. With
        // length 260, the parts before and after the padding are subtracted from 260 and the rest
        // is filled.
        system_.path = folder + std::string(length - folder.size() - name.size(), 'p') + name;
        Make();
        Run();
        // 259 bytes is the longest path accepted; 260 gives 90, hexadecimal 5A.
        EXPECT_EQ(ErrorCode(), length == 260 ? "ZVNQHNBTS0000005A" : "") << length;
        EXPECT_EQ(fs::exists(Data()), length == 259) << length;
        bootstrap_.reset();
    }
}

TEST_F(ThreadStartTest, ConversionModeWithoutItsArgumentsShowsAMessageBox) {
    // Set before Make, as the Bootstrap must find it when it starts. It is a process-wide setting
    // and is cleared right after the run.
    Settings::Get().hasGameMap = true;
    Make();
    Run();
    Settings::Get().hasGameMap = false;
    // Conversion mode is global too and would carry over into later tests.
    SetConversionMode(false);
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS00000010");
    EXPECT_TRUE(gui_.GetError().messageBox);
    // The error is raised before the loop, so no state has been logged.
    EXPECT_TRUE(States().empty());
}

TEST_F(ThreadStartTest, ErrorOptionsAndOtherFailuresArePostedAsTheirCodes) {
    struct Case {
        std::vector<std::string> options;
        bool otherFailure;  // a standard exception in a state
        std::string code;
        std::string inMessage;
        bool loopRan;
    };
    const std::string agt2602 = AgentErrorMessage(2602, {});
    // Codes 41, 2602, 1000 and 2000 appear as 29, A2A, 3E8 and 7D0. The last row shows that a
    // standard exception thrown in a state is caught as well, and that its what() text becomes
    // part of the message.
    const Case cases[] = {
        {{"--error=41"}, false, "ZVNQHNBTS00000029", "patch information", false},
        // Raised before the loop, so no conversion to 13 applies.
        {{"--agenterror=2602"}, false, "ZVNQHNAGT00000A2A", agt2602, false},
        // An agent error without an agent code shows the setup's form.
        {{"--agenterror=0"}, false, "ZVNQHNBTS000003E8", "", false},
        {{}, true, "ZVNQHNBTS000007D0", "Whoops! Looks like something broke. boom", true},
    };
    for (const Case& c : cases) {
        log_.Clear();
        gui_.SetError({});
        Make(c.options);
        if (c.otherFailure)
            agent_->script.Then("StartAgent", [] { throw std::runtime_error("boom"); });
        Run();
        EXPECT_EQ(ErrorCode(), c.code);
        EXPECT_NE(gui_.GetError().message.find(c.inMessage), std::string::npos)
            << gui_.GetError().message;
        EXPECT_FALSE(gui_.GetError().messageBox);
        EXPECT_EQ(!States().empty(), c.loopRan) << c.code;
        EXPECT_TRUE(Logged("Posting exception to controller: "));
        bootstrap_.reset();
    }
}

TEST_F(ThreadStartTest, TheDataFolderIsMadeOrTheRunRestartsElevated) {
    // A file where the folder belongs.
    zvtest::WriteFile(dir_ / "file", "x");
    // The fixture's own --hlvndir is left out, so this is the only one on the command line.
    Make({"--hlvndir=" + (dir_ / "file").string()}, false);
    Run();
    // A file in the folder's place gives 14, and the message names the path; below, a folder that
    // cannot be created gives 15.
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS0000000E");
    EXPECT_NE(gui_.GetError().message.find((dir_ / "file").string()), std::string::npos);
    bootstrap_.reset();

    // A folder that cannot be made, by an administrator.
    gui_.SetError({});
    // A folder below a regular file cannot be created by anyone, so this fails whatever rights the
    // test runs with.
    const std::string unmakeable = (dir_ / "file" / "sub").string();
    Make({"--hlvndir=" + unmakeable}, false);
    Run();
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS0000000F");
    bootstrap_.reset();

    // The same for a user who can elevate: the elevated restart comes first.
    gui_.SetError({});
    log_.Clear();
    zvtest::FakeIdentity identity;
    identity.elevationHelper = zvtest::ArgvEchoPath();
    PlaceHelper(system_.path);
    env_.admin = false;
    Make({"--hlvndir=" + unmakeable}, false);
    // No state 0: the failure comes before the loop, and the run begins directly with the restart.
    EXPECT_EQ(Run(), (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(ErrorCode(), "");
    EXPECT_EQ(events_.Calls("ReportErrorString").at(0).args,
              (std::vector<std::string>{"2", "Failed to create Halvane directory", ""}));
    const std::vector<std::string> argv = Respawned().argv;
    // If the program were missing from the helper's arguments, the index would lie past the end
    // and the count would be 0, which fails here.
    EXPECT_EQ(Reparse(argv, ProgramIndex(argv, system_.path)).count("--elevated"), 1u);
}

// The session hash and the embedded document, from a copy of a program that carries one.
class DocumentRunTest : public RestartTest {
  protected:
    // Must be called before Make, which reads system_.path. The path stays set afterwards, so
    // later runs in the same test use this program until it is called again.
    void UseProgramWith(const std::string& document) {
        const fs::path program = dir_ / "signed" / kExeName;
        fs::create_directories(program.parent_path());
        ASSERT_EQ(zvtest::EmbedDocument(zvtest::ArgvEchoPath(), program, document), "");
        system_.path = program.string();
    }

    // Gives an empty list when no session start was reported, so callers check the size before
    // they index.
    std::vector<std::string> SessionStart() const {
        const auto calls = events_.Calls("ReportSessionStart");
        return calls.empty() ? std::vector<std::string>{} : calls.front().args;
    }
};

// The expected value of a generated hash: the case-insensitive 64-bit FNV-1a of the uuid, written
// in decimal. The fake machine's uuid is fixed, which makes it predictable.
std::string GeneratedHash(const std::string& uuid) {
    return std::to_string(Zelvarn::Fnv1a64NoCase(uuid.data(), uuid.size()));
}

TEST_F(DocumentRunTest, TheSessionHashFollowsItsRules) {
    const std::string valid = R"({"session":"doc-session","expires_at":"99999999999999"})";
    const std::string expired = R"({"session":"doc-session","expires_at":"1000"})";
    const std::string generated = GeneratedHash(env_.uuid);
    struct Case {
        const char* what;
        std::optional<std::string> document;
        std::vector<std::string> options;
        std::string hash;
        bool generated;
    };
    // The row without a document has to stay first, since a program set by an earlier row would
    // remain in use. A document counts only in setup mode, and only when it parses and has not
    // expired; otherwise a hash is generated.
    const Case cases[] = {
        {"--session is kept in launcher mode",
         std::nullopt,
         {"--mode=launcher", "--session=abc"},
         "abc",
         false},
        {"launcher mode generates one", valid, {"--mode=launcher"}, generated, true},
        {"setup mode takes the document's", valid, {}, "doc-session", false},
        {"an expired document has none", expired, {}, generated, true},
        {"a malformed document has none", std::string("{\"session\":"), {}, generated, true},
    };
    for (const Case& c : cases) {
        log_.Clear();
        // SessionStart() reads the first report, so the previous row's must not remain.
        events_.Clear();
        if (c.document) UseProgramWith(*c.document);
        Make(c.options);
        Run();
        EXPECT_EQ(bootstrap_->sessionHash(), c.hash) << c.what;
        ASSERT_EQ(SessionStart().size(), 6u) << c.what;
        EXPECT_EQ(SessionStart()[0], c.generated ? "1" : "0") << c.what;
        EXPECT_EQ(SessionStart()[2], c.hash) << c.what;
        // The agent is started with the same hash that was reported, so both sides name one
        // session.
        EXPECT_EQ(agent_->startSession, c.hash) << c.what;
        const std::string line = c.generated ? "Session hash generated. hash="
                                 : c.document.has_value()
                                     ? "Session hash extracted from process. hash="
                                     : "Session hash found: ";
        EXPECT_TRUE(Logged(line + c.hash)) << c.what;
        bootstrap_.reset();
    }
}

TEST_F(DocumentRunTest, TheDocumentGoesToTheLauncherAndToARespawnedCopy) {
    const std::string document = R"({"session":"s","expires_at":"99999999999999"})";
    UseProgramWith(document);
    PlaceHelper(ProductSetupExe());
    Make();
    updater_->installedSetupBuild = 2422;
    Run();
    const std::string encoded = Base64Encode(document);
    EXPECT_EQ(bootstrap_->embeddedData(), encoded);
    // The respawned program file is the plain helper, without a document of its own, so the
    // document has to travel on the command line.
    EXPECT_EQ(Reparse(Respawned().argv, 0).at("--metadata"), encoded);
    EXPECT_TRUE(Logged("Embedded data found in binary: " + encoded));
    bootstrap_.reset();

    // On the normal road the agent manager finds it where it reads --metadata.
    Make();
    Run();
    EXPECT_EQ(agent_->metadataAtLaunch, encoded);
    bootstrap_.reset();

    // Given on the command line it wins, and an expired document gives nothing.
    log_.Clear();
    Make({"--metadata=given"});
    Run();
    EXPECT_EQ(agent_->metadataAtLaunch, "given");
    EXPECT_TRUE(Logged("Embedded data found on command line: given"));
    bootstrap_.reset();
    // Replaces the program's document with an expired one. The fixture still points at the same
    // path, so the next Make picks it up.
    UseProgramWith(R"({"session":"s","expires_at":"1000"})");
    Make();
    Run();
    EXPECT_EQ(agent_->metadataAtLaunch, "");
}

TEST(CreateDirectoryOrThrowTest, AnswersWhetherTheFolderExistsAndRaises12ForAFullDisk) {
    zvtest::TempDir dir;
    const std::string folder = (dir / "a" / "b").string();
    // Neither "a" nor "b" exists yet, so the missing parent has to be created too.
    EXPECT_TRUE(CreateDirectoryOrThrow(folder, true));
    EXPECT_TRUE(CreateDirectoryOrThrow(folder, false));  // already there
    struct Case {
        int error;
        bool check;
        bool raises;
    };
    for (const Case c : {Case{ENOSPC, true, true}, Case{ENOSPC, false, false},
                         Case{EACCES, true, false}, Case{EACCES, false, false}}) {
        zvtest::FakeFileApi files;
        // Makes the first folder creation fail with the chosen error number.
        files.Fail(zvtest::FakeFileApi::kMakeDirectory, 1, c.error);
        // The name differs for each combination, so no row finds a folder that already exists and
        // succeeds without creating one.
        const std::string path =
            (dir / ("c" + std::to_string(c.error) + (c.check ? "1" : "0"))).string();
        if (c.raises) {
            try {
                CreateDirectoryOrThrow(path, c.check);
                // Reached only when nothing was thrown; without it a missing exception would pass
                // unnoticed.
                ADD_FAILURE() << "no exception";
            } catch (const BootstrapperException& e) {
                EXPECT_EQ(e.code, 12);
            }
        } else {
            // A failure is never reported as success.
            EXPECT_FALSE(CreateDirectoryOrThrow(path, c.check)) << c.error << c.check;
        }
    }
}

// The window asks for the exit on every tick while it shuts down, from its own thread.
TEST_F(BootstrapTest, ExitRequestsFromTheWindowEndTheRunWithEveryStateRunOnce) {
    Make();
    std::atomic<bool> asking{true};
    std::atomic<int> asked{0};
    // Starts asking before Run is called, so requests can arrive before the first state as well as
    // during it.
    std::thread window([&] {
        while (asking.load()) {
            bootstrap_->RequestState(STATE_EXITING);
            ++asked;
            std::this_thread::yield();
        }
    });
    // The launch waits for some of them, so they arrive while a state runs.
    agent_->script.Then("LaunchClient", [&] {
        while (asked.load() < 100) std::this_thread::yield();
    });
    const std::vector<int32_t> states = Run();
    asking = false;
    // Joined before the first ASSERT, because a failing ASSERT leaves the function and destroying
    // a thread that is still joinable terminates the process.
    window.join();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), STATE_EXITING);
    // However many requests came in, none may queue a second pass through a state, the exit
    // included.
    for (int32_t state : states) EXPECT_EQ(std::count(states.begin(), states.end(), state), 1);
    // At most one, not exactly one: a request may take effect before the launch is reached.
    EXPECT_LE(agent_->script.Count("LaunchClient"), 1);
}

// A recovery that requests the state that just failed runs that state again.
TEST_F(RecoveryTest, ARepeatedRequestForTheSameStateRunsItAgain) {
    // A spawned copy skips the setup check on its first pass, which is why the retry of state 1 is
    // still allowed.
    Make({"--spawned"});
    updater_->script.Throw("GetInstalledSetupBuild", BootstrapperException(40, {}));
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 12}));
    // Only the second pass queried the patch service, and that pass also sets updateChecked.
    EXPECT_EQ(updater_->script.Count("QueryPatchService"), 1);
    EXPECT_TRUE(bootstrap_->updateChecked);
}

TEST_F(RestartTest, ANewerSetupIsFetchedReportedAndStarted) {
    PlaceHelper(ProductSetupExe());
    Make({"--forceupdate"});
    updater_->updateAvailable = true;
    updater_->serviceLatestBuild = 2422;
    // Stands for the download. From then on the installed product setup reports build 2422, newer
    // than this program, so the restart has something to start.
    updater_->script.Then("ReplaceSetup", [this] {
        updater_->installedSetupBuild = 2422;
        env_.versions[ProductSetupExe().string()] = {1, 11, 6, 2422};
    });
    EXPECT_EQ(Run(), (std::vector<int32_t>{0, 1, 11, 12}));
    EXPECT_EQ(events_.Calls("ReportSelfPatch"),
              (std::vector<zvtest::FakeSetupEvents::Call>{
                  {"ReportSelfPatch", {"http://127.0.0.1/setup.mfil", "2422"}}}));
    const OptionMap options = Reparse(Respawned().argv, 0);
    // Handing --forceupdate on would make the new copy fetch the update again.
    EXPECT_EQ(options.count("--forceupdate"), 0u);
    EXPECT_EQ(options.at("--processpath"), system_.path);
}

// A setup that was not replaced (a quit, or a failure) is neither reported as patched nor
// started: a quit ends the run, a failure goes on with this copy.
class SetupNotReplacedTest : public RestartTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SetupNotReplacedTest, IsNeitherReportedNorStarted) {
    const bool quit = GetParam();
    PlaceHelper(ProductSetupExe());
    Make({"--forceupdate"});
    updater_->updateAvailable = true;
    updater_->serviceLatestBuild = 2422;
    // ReplaceSetup reports that nothing was replaced, in both variants; only the hook below tells
    // a quit from a failure.
    updater_->replaceSetupResult = false;
    if (quit) updater_->script.Then("ReplaceSetup", [this] { gui_.RequestQuit(); });
    // A quit stops the loop after 1 without the exit state. A failed update is no reason to keep
    // the player from the game, so the road goes on as usual.
    const std::vector<int32_t> walked = quit ? std::vector<int32_t>{0, 1} : kNormalRoad;
    EXPECT_EQ(Run(), walked);
    EXPECT_EQ(updater_->script.Count("ReplaceSetup"), 1);
    EXPECT_TRUE(events_.Calls("ReportSelfPatch").empty());
    EXPECT_FALSE(fs::exists(dir_ / "argv.rec"));
}

// Runs the test with false and true and names the two Failure and Quit, instead of numbering them.
INSTANTIATE_TEST_SUITE_P(QuitOrFailure, SetupNotReplacedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Quit" : "Failure"; });

TEST_F(BootstrapTest, AStandardUserInSetupModeRestartsElevatedOnce) {
    env_.admin = false;
    Make();
    zvtest::FakeIdentity identity;  // no elevation helper: the restart cannot start
    Run();
    EXPECT_EQ(States(), (std::vector<int32_t>{0, 11}));
    // The flag is set for the attempt itself, even though the restart fails and the road ends at
    // 11.
    EXPECT_TRUE(gui_.IsElevationRestartPending());
    bootstrap_.reset();

    // The elevated copy, an administrator now, does not ask again.
    log_.Clear();
    env_.admin = true;
    Make({"--elevated"});
    EXPECT_EQ(Run(), kNormalRoad);
}

// Permission folders that cannot be repaired ask for elevation when it is possible.
TEST_F(BootstrapTest, AFolderThatNeedsRepairAsksForElevation) {
    // The environment is shared by pointer, so what is changed in env_ before or after Make takes
    // effect in the run.
    env_.unrepairable = {Data().string()};
    Make({"--spawned"});
    env_.admin = false;
    zvtest::FakeIdentity identity;
    Run();
    EXPECT_EQ(States(), (std::vector<int32_t>{0, 11}));
    // The log line ties the restart to the folder, apart from the elevation a standard user in
    // setup mode is asked for anyway.
    EXPECT_TRUE(Logged("Permissions problem detected for path and elevation is required. path=" +
                       Data().string()));
    bootstrap_.reset();

    log_.Clear();
    // An administrator has nothing to gain from elevation, so the failed repair is only logged and
    // the run continues.
    env_.admin = true;
    Make({"--spawned"});
    EXPECT_EQ(Run(), kNormalRoad);
    EXPECT_TRUE(Logged("Failed to repair file/folder permissions: path=" + Data().string()));
}

// The system's answers where the state machine relies on them.
TEST(SystemSetupEnvironmentTest, FreeSpaceOfAFolderStillToBeMadeIsItsVolumes) {
    zvtest::TempDir dir;
    uint64_t bytes = 0;
    // The folder does not exist yet, so the answer has to come from a parent that does. An empty
    // path has none and must fail.
    EXPECT_TRUE(SystemSetupEnvironment().QueryFreeSpace((dir / "not" / "yet").string(), &bytes));
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(SystemSetupEnvironment().QueryFreeSpace("", &bytes));
    EXPECT_EQ(SystemSetupEnvironment().CurrentProcessId(), static_cast<uint32_t>(getpid()));
}

// A second copy started while one runs: the real process table is counted.
TEST_F(BootstrapTest, ACopyStartedWhileAnotherRunsEndsWith11) {
    // The machine's processes by that name, but only this test's own copy: other tests may run
    // programs of the same name meanwhile.
    class CountingEnvironment : public zvtest::FakeSetupEnvironment {
      public:
        bool CountProcessesNamed(const std::string& name, uint32_t* count) override {
            Zelvarn::System::ProcessSnapshot* snapshot = nullptr;
            uint32_t pid = 0;
            char found[Zelvarn::System::kProcessNameSize];
            *count = 0;
            // The first call creates the snapshot and the following ones read on in it, so it has
            // to be closed after the loop even if no process was found.
            for (bool more = Zelvarn::System::FirstProcess(&snapshot, &pid, found); more;
                 more = Zelvarn::System::NextProcess(snapshot, &pid, found)) {
                if (pid == ours && name == found) ++*count;
            }
            // Read before the snapshot is closed. A null pointer means that no snapshot could be
            // taken, which is a failed count and not a count of zero.
            const bool taken = snapshot != nullptr;
            Zelvarn::System::CloseSnapshot(snapshot);
            return taken;
        }
        // The pid to count, set once the held copy is running; 0 until then.
        uint32_t ours = 0;
    };
    CountingEnvironment counting;
    const fs::path other = dir_ / "other" / kExeName;
    fs::create_directories(other.parent_path());
    fs::copy_file(zvtest::ArgvEchoPath(), other);
    zvtest::HeldHelper running(other, dir_ / "held.rec");
    ASSERT_GT(running.pid(), 0);
    counting.ours = static_cast<uint32_t>(running.pid());
    zvtest::EchoRecord record;
    // The record proves that the copy is really running its own program, so the process table
    // shows it under the expected name before it is counted.
    ASSERT_TRUE(zvtest::WaitForEchoRecord(dir_ / "held.rec", &record));

    // Built by hand because Make always hands over env_, and this run needs the counting
    // environment. That object is declared before the Bootstrap and so outlives it.
    BootstrapParts parts;
    std::vector<std::string> arguments{system_.path, "--hlvndir=" + Data().string()};
    parts.arguments = arguments;
    parts.environment = &counting;
    parts.makeUpdater = [](IGuiController*, std::shared_ptr<Locator>) {
        return std::make_unique<FakeUpdater>();
    };
    parts.makeAgentManager = [](std::shared_ptr<LaunchManager> launchManager,
                                std::shared_ptr<Locator>) {
        return std::make_unique<FakeAgentManager>(launchManager);
    };
    Bootstrap second(&gui_, std::move(parts));
    second.ThreadMain();
    EXPECT_EQ(ErrorCode(), "ZVNQHNBTS0000000B");
    EXPECT_TRUE(Logged("Another instance of bootstrapper is running. Shutting down..."));
    running.Stop();

    // Once it has ended, nothing is counted.
    uint32_t count = 0;
    EXPECT_TRUE(counting.CountProcessesNamed(kExeName, &count));
    // The earlier error therefore came from the running copy and not from a leftover entry in the
    // process table.
    EXPECT_EQ(count, 0u);
}

// The launcher's own folder layout makes the run quiet and moves the data folder there.
TEST_F(BootstrapTest, TheAppsLayoutIsFoundBesideOrAboveTheProgram) {
    const fs::path apps = dir_ / "Games" / "Apps" / "Halvane";
    struct Case {
        const char* what;
        fs::path program;
        std::vector<fs::path> folders, files;
        bool withDataFolder;
        bool quiet;
    };
    // The folder beside the program is enough by itself, but a program inside the layout needs the
    // agent database next to the Halvane folder. An explicit --hlvndir overrides both. The
    // programs are not created; only their paths matter.
    const Case cases[] = {
        {"a folder beside", dir_ / "Games" / kExeName, {apps}, {}, false, true},
        {"a marker above with its agent database",
         apps / "bin" / kExeName,
         {apps / "bin"},
         {dir_ / "Games" / "Apps" / "Halvane.agent.db"},
         false,
         true},
        {"a marker above without it", apps / "bin" / kExeName, {apps / "bin"}, {}, false, false},
        {"an explicit data folder", dir_ / "Games" / kExeName, {apps}, {}, true, false},
    };
    for (const Case& c : cases) {
        // A folder or database left by the previous row would make the next one quiet for the
        // wrong reason.
        fs::remove_all(dir_ / "Games");
        for (const fs::path& folder : c.folders) fs::create_directories(folder);
        for (const fs::path& file : c.files) zvtest::WriteFile(file, "");
        system_.path = c.program.string();
        Make({}, c.withDataFolder);
        Run();
        EXPECT_EQ(bootstrap_->quiet(), c.quiet) << c.what;
        if (c.quiet) {
            EXPECT_EQ(fs::path(bootstrap_->locator().GetHlvnDir()), apps) << c.what;
        } else {
            EXPECT_NE(fs::path(bootstrap_->locator().GetHlvnDir()), apps) << c.what;
        }
        bootstrap_.reset();
    }
}

TEST_F(BootstrapTest, AnUnregisteredClientIsRegisteredByFolderOrByInstructions) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool velmoraTool;
        std::string folder;  // empty: by instructions
    };
    // Registration by folder needs launcher mode and the tool edition together, and the folder is
    // then the one the program lies in. The first row has the tool edition without launcher mode,
    // the second the reverse, and both use instructions.
    const Case cases[] = {
        {"setup mode", {}, true, ""},
        {"launcher mode", {"--mode=launcher"}, false, ""},
        {"launcher mode, the tool edition",
         {"--mode=launcher"},
         true,
         (dir_ / "Downloads").string()},
    };
    for (const Case& c : cases) {
        Settings::Get().isVelmoraTool = c.velmoraTool;
        Make(c.options);
        agent_->clientGame = {ClientGameState{true, false, false}};
        Run();
        // The setting is process-wide and is cleared before the expectations, so it cannot leak
        // into later tests.
        Settings::Get().isVelmoraTool = false;
        EXPECT_EQ(agent_->registeredFolder, c.folder) << c.what;
        EXPECT_EQ(agent_->script.Count("RegisterLauncherInstructions"), c.folder.empty() ? 1 : 0)
            << c.what;
        bootstrap_.reset();
    }

    // Quiet in launcher mode: --clientdir, else the data folder's "Halvane".
    const fs::path apps = dir_ / "Downloads" / "Apps" / "Halvane";
    fs::create_directories(apps);
    for (const std::string& given : {std::string("/games/hlv"), std::string()}) {
        // Leaving out --hlvndir lets the Apps folder made above turn the run quiet.
        Make(given.empty() ? std::vector<std::string>{"--mode=launcher"}
                           : std::vector<std::string>{"--mode=launcher", "--clientdir=" + given},
             false);
        agent_->clientGame = {ClientGameState{true, false, false}};
        Run();
        EXPECT_EQ(agent_->registeredFolder, given.empty() ? (apps / "Halvane").string() : given);
        bootstrap_.reset();
    }
}

// The client check waits while the record is missing or a registration is still running.
TEST_F(BootstrapTest, TheClientCheckWaitsForTheRecordAndAPendingRegistration) {
    Make();
    // Three answers for one visit to the check: no record yet, a registration still running, then
    // a registered client. The wait happens inside state 6, so the road still shows it once.
    agent_->clientGame = {ClientGameState{false, false, false}, ClientGameState{true, true, true},
                          ClientGameState{true, false, true}};
    agent_->WakeUp();
    EXPECT_EQ(Run(), kNormalRoad);
    EXPECT_EQ(agent_->script.Count("WaitForWakeUp"), 2);
    // Each wake-up lets the agent's recorded error through.
    EXPECT_EQ(agent_->script.Count("TrackFatalError"), 1);
}

}  // namespace
}  // namespace Bootstrapper
