/*
 * Checks the start-up runner by the order in which its callbacks run. Run() works once per process
 * and the stops run at exit, so the ordering tests fork: the child installs hooks, calls Run() and
 * exits, while its callbacks append lines to a file whose path was set before the fork. The parent
 * waits for the child, reads the file and compares the lines. The range test needs no child,
 * because a refused hook stores nothing.
 */
#include "core/startup/startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/startup/subsystem_names.h"
#include "core/startup/using.h"
#include "support/temp_dir.h"

namespace Zelvarn::Startup {
namespace {

// Constructed before main, so it is destroyed after the exit handlers that Run() registers, and
// the stop callbacks can still read it.
std::string g_record_path;

// Opens and closes the file for every line, so a line is already on disk if a later callback
// crashes the child.
void Append(const char* line) {
    if (FILE* file = std::fopen(g_record_path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

// Hooks are plain function pointers without an argument, so the text is a template parameter and
// each text gets its own function.
template <const char* kText>
void Record() {
    Append(kText);
}

// Runs setup, Run() and exit(0) in a child process; answers the lines its callbacks recorded.
std::vector<std::string> RunInChild(const std::function<void()>& setup) {
    zvtest::TempDir dir;
    g_record_path = (dir / "record").string();
    const pid_t pid = fork();
    if (pid == 0) {
        setup();
        Run();
        // Stops run from exit handlers, so the child must leave through std::exit. It does not
        // unwind the stack either, so the child's copy of dir is not destroyed and the record
        // stays for the parent.
        std::exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines;
    std::string text = zvtest::ReadFile(dir / "record");
    // Takes the text before each newline: "x\ny\n" gives 0..1 and 2..3, then the search from 4
    // finds nothing. A last line without a newline is dropped.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

int PositionOf(const std::vector<std::string>& lines, const std::string& name) {
    auto it = std::find(lines.begin(), lines.end(), name);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

TEST(StartupExit, CoreSubsystemsShutDownUsersFirst) {
    const std::vector<std::string> order = RunInChild([] {
        Install(Step::kTrovikRegistration, {.shutdown = &Record<kTrovikName>});
        Install(Step::kDebugRegistration, {.shutdown = &Record<kDebugName>});
        Install(Step::kInodeRegistration, {.shutdown = &Record<kInodeName>});
        Install(Step::kFileRegistration, {.shutdown = &Record<kFileName>});
        Install(Step::kLogRegistration, {.shutdown = &Record<kLogName>});
        Install(Step::kMemoryRegistration, {.shutdown = &Record<kMemoryName>});
        Install(Step::kThreadRegistration, {.shutdown = &Record<kThreadName>});
        Install(Step::kThreadLocalStorageRegistration,
                {.shutdown = &Record<kThreadLocalStorageName>});
        Install(Step::kTimeRegistration, {.shutdown = &Record<kTimeName>});
    });
    ASSERT_EQ(order.size(), 9u) << ::testing::PrintToString(order);
    const auto at = [&](const char* name) { return PositionOf(order, name); };
    // Pairs rather than one full order, so unrelated subsystems may stop either way round. Plain
    // reverse step order would not pass: it puts Time before Log.
    const struct {
        const char* first;
        const char* then;
    } before[] = {
        {kLogName, kTimeName},
        {kTrovikName, kFileName},
        {kFileName, kInodeName},
        {kFileName, kThreadLocalStorageName},
        {kThreadLocalStorageName, kThreadName},
        {kLogName, kMemoryName},
        {kTimeName, kMemoryName},
        {kTrovikName, kMemoryName},
        {kInodeName, kMemoryName},
        {kThreadLocalStorageName, kMemoryName},
        {kThreadName, kMemoryName},
        {kMemoryName, kDebugName},
    };
    for (const auto& pair : before) {
        // A missing name has position -1, which would pass the "less than" check below.
        EXPECT_NE(at(pair.first), -1) << pair.first;
        EXPECT_LT(at(pair.first), at(pair.then))
            << pair.first << " before " << pair.then << ": " << ::testing::PrintToString(order);
    }
    EXPECT_EQ(order.back(), kDebugName);
}

constexpr char kStartLog[] = "start log source";
constexpr char kStopLog[] = "stop log source";
constexpr char kStartStrings[] = "start string table";
constexpr char kStopStrings[] = "stop string table";
constexpr char kStartThread[] = "start thread";
constexpr char kStartAnalytics[] = "start analytics";
constexpr char kStopAnalytics[] = "stop analytics";
constexpr char kThreadInUse[] = "thread in use";
constexpr char kSecondInstall[] = "second install refused";
constexpr char kLateInstall[] = "late install refused";

// Records a second line only if the thread subsystem already has a use, which shows that its
// registration comes before the start hook.
void StartThread() {
    Record<kStartThread>();
    if (Using::GetNode(kThreadName)->useCount > 0) Record<kThreadInUse>();
}

// Tries to install from inside Run(). The test gives kAnalyticsEpoch no hook of its own, so the
// refusal comes from Run() having started.
void StartAnalytics() {
    Record<kStartAnalytics>();
    if (!Install(Step::kAnalyticsEpoch, {.start = &Record<kStartAnalytics>}))
        Record<kLateInstall>();
}

TEST(StartupRun, StepsStartInOrderAndStopBackwards) {
    const std::vector<std::string> lines = RunInChild([] {
        // Installed out of order, as static initialisers of different files would.
        Install(Step::kAnalyticsMessageDescriptions,
                {.start = &StartAnalytics, .stop = &Record<kStopAnalytics>});
        Install(Step::kThreadRegistration, {.start = &StartThread});
        Install(Step::kStringTable,
                {.start = &Record<kStartStrings>, .stop = &Record<kStopStrings>});
        Install(Step::kLogSourceMain, {.start = &Record<kStartLog>, .stop = &Record<kStopLog>});
        if (!Install(Step::kLogSourceMain, {.start = &Record<kStartAnalytics>}))
            Record<kSecondInstall>();
        // A second Run does nothing.
        std::atexit([] { Startup::Run(); });
    });
    // The refused second install comes first, as it is recorded during setup. The exit handler
    // from setup was registered before those of Run(), so it runs after them; a second Run() that
    // started anything would add lines after kStopLog.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kSecondInstall, kStartLog, kStartStrings, kStartThread, kThreadInUse,
                         kStartAnalytics, kLateInstall, kStopAnalytics, kStopStrings, kStopLog}));
}

// kCount is the first value past the steps, and 200 still fits the enum's uint8_t.
TEST(StartupInstall, RefusesAStepOutOfRange) {
    EXPECT_FALSE(Install(Step::kCount, {.start = [] {}}));
    EXPECT_FALSE(Install(static_cast<Step>(200), {.start = [] {}}));
}

}  // namespace
}  // namespace Zelvarn::Startup
