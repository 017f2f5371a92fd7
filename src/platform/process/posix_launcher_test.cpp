#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process/launcher.h"
#include "support/argv_echo_support.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

using platform::process::LaunchRequest;
using platform::process::LaunchVerb;
using platform::process::PosixLauncher;

// A launcher that joined these words into one line and split them again, or dropped the empty one,
// would change the vector. The list also holds bytes that are not valid UTF-8, which must pass
// through unconverted.
const std::vector<std::string> kAwkwardArguments = {
    "plain",
    "with space",
    "quote\"inside",
    "trailing\\",
    "C:\\Program Files\\",
    "a\\\"b",
    "line\nfeed",
    "",
    "tab\there",
    "--x=\"y\"",
    "\\\\server\\",
    "\xff\xfe raw",
    "-attachment",
};

// Fixed values rather than a lookup in the account database, so the uid, HOME, SHELL and USER
// expected below do not depend on the machine.
platform::identity::UserAccount Nobody() {
    platform::identity::UserAccount nobody;
    nobody.uid = 65534;
    nobody.gid = 65534;
    nobody.groups = {65534};
    nobody.name = "nobody";
    nobody.home = "/nonexistent";
    nobody.shell = "/usr/sbin/nologin";
    return nobody;
}

class PosixLauncherTest : public ::testing::Test {
  protected:
    // Must name the same file as outVariable_, which cannot use out_ because it is initialised
    // while out_ is still empty.
    void SetUp() override { out_ = dir_ / "record"; }
    std::string Out() const { return out_.string(); }

    // Declared before outVariable_, whose initialiser reads it; members are built in this order
    // and destroyed in reverse, so the folder outlasts the variable that points into it.
    zvtest::TempDir dir_;
    std::filesystem::path out_;
    zvtest::ScopedEnv outVariable_{"ZV_ARGV_ECHO_OUT", (dir_ / "record").string()};
};

TEST_F(PosixLauncherTest, HandsTheArgumentVectorThroughInTheWorkingFolder) {
    std::filesystem::create_directory(dir_ / "work");
    LaunchRequest request;
    request.program = zvtest::ArgvEchoPath();
    request.arguments = kAwkwardArguments;
    request.workingFolder = (dir_ / "work").string();
    PosixLauncher launcher;
    ASSERT_TRUE(launcher.Launch(LaunchVerb::kOpen, request));
    // Checked before waiting for the record: the program may still be running here, so a launcher
    // that left it as a direct child would be noticed.
    EXPECT_FALSE(zvtest::HasChildren(true)) << "the launcher keeps no child of its own";

    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out_, &record));
    // The program path comes first, exactly as requested, because argv[0] is part of the recorded
    // vector.
    std::vector<std::string> expected = {zvtest::ArgvEchoPath()};
    expected.insert(expected.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
    EXPECT_EQ(record.argv, expected);
    EXPECT_EQ(record.cwd, (dir_ / "work").string());
    EXPECT_EQ(record.uid, ::getuid());
}

TEST_F(PosixLauncherTest, RelativeProgramIsTakenFromThisProcessFolder) {
    std::filesystem::create_directory(dir_ / "work");
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir_ / "echo");
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
    LaunchRequest request;
    // Both paths are relative to dir_. The work folder holds no echo, so a launch that entered it
    // before resolving the program would find nothing to run.
    request.program = "./echo";
    request.workingFolder = "work";
    bool launched = PosixLauncher().Launch(LaunchVerb::kOpen, request);
    // Restored before the assertion, since a failing ASSERT leaves the test at once and would
    // strand later tests in a temporary folder.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(launched);
    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out_, &record));
    EXPECT_EQ(record.cwd, (dir_ / "work").string());
}

TEST_F(PosixLauncherTest, FailuresAreReportedAndLeaveNoChild) {
    zvtest::WriteFile(dir_ / "data.txt", "not a program");
    struct Case {
        std::string program;
        // Empty means that no working folder is asked for. The cases are a missing file, a plain
        // text file, a folder in place of a program, a good program with a missing working folder,
        // and an empty program name.
        std::string workingFolder;
    } cases[] = {
        {(dir_ / "missing").string(), ""},
        {(dir_ / "data.txt").string(), ""},
        {dir_.str(), ""},
        {zvtest::ArgvEchoPath(), (dir_ / "no-such-folder").string()},
        {"", ""},
    };
    for (const Case& c : cases) {
        LaunchRequest request;
        request.program = c.program;
        request.workingFolder = c.workingFolder;
        EXPECT_FALSE(PosixLauncher().Launch(LaunchVerb::kOpen, request)) << c.program;
        EXPECT_FALSE(zvtest::HasChildren(true)) << c.program;
    }
    // The fourth case names a working echo, so a launch that ignored the missing folder and ran it
    // elsewhere would leave a record here.
    EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(PosixLauncherTest, RunAsStartsTheElevationHelperWithTheProgramAndArguments) {
    zvtest::ScopedMachineRoot root;
    LaunchRequest request;
    // This file is never created; the test looks only at the command line handed to the helper.
    request.program = (dir_ / "target").string();
    request.arguments = {"one two", "--elevated"};
    {
        // The echo stands in for the helper itself: it ends, with status 0, having run nothing.
        zvtest::ScopedEnv helper("ZV_ELEVATE_HELPER", zvtest::ArgvEchoPath());
        ASSERT_TRUE(PosixLauncher().Launch(LaunchVerb::kRunAs, request));
        zvtest::EchoRecord record;
        ASSERT_TRUE(zvtest::WaitForEchoRecord(out_, &record));
        // Seven words: the helper, env, two variable assignments, the program and its two
        // arguments. The size is asserted first because argv[3] is read next.
        ASSERT_EQ(record.argv.size(), 7u);
        const std::string notice = record.argv[3];
        // The variables travel as arguments of env rather than in the environment, so they survive
        // a helper that clears it.
        EXPECT_EQ(record.argv, (std::vector<std::string>{
                                   zvtest::ArgvEchoPath(), "/usr/bin/env",
                                   "ZV_MACHINE_ROOT=" + root.path().string(), notice,
                                   request.program, "one two", "--elevated"}));
        EXPECT_TRUE(notice.starts_with("ZV_ELEVATION_NOTICE=" + root.path().string() + "/"))
            << notice;
        // Cuts the word after its first '=', which leaves the path of the notice file.
        EXPECT_FALSE(std::filesystem::exists(notice.substr(notice.find('=') + 1)))
            << "the launcher removes the notice it made";
    }
    std::filesystem::remove(out_);
    zvtest::ScopedEnv helper("ZV_ELEVATE_HELPER", (dir_ / "no-helper").string());
    // With a helper path that does not exist nothing can be started, so the launch must report
    // failure.
    EXPECT_FALSE(PosixLauncher().Launch(LaunchVerb::kRunAs, request));
    EXPECT_FALSE(zvtest::HasChildren(true));
}

// The launch has worked once the raised program runs, not once the helper has started: a
// helper that refuses (sudo) or whose prompt is dismissed (pkexec: 126) ends without running
// anything, and that is a failed launch, as a declined prompt is. A helper that runs the
// program stays while it runs (descriptor 20 holds these until the test lets go); the launch
// must not wait for that, nor take a later failure of the program for its own.
TEST_F(PosixLauncherTest, RunAsSucceedsOnlyOnceTheRaisedProgramRuns) {
    zvtest::ScopedMachineRoot root;
    struct Case {
        const char* what;
        // The helper receives env, two assignments, the program and its arguments. "${@:1:3}"
        // keeps the first three words, so the third case runs env with its assignments on a
        // program that does not exist.
        const char* script;
        // In the two true cases the script stays in read after the program has run, until
        // descriptor 20 reaches its end or 20 seconds pass.
        bool launched;
    } cases[] = {
        {"refused", "exit 126\n", false},
        {"refused after a while", "sleep 0.2\nexit 1\n", false},
        {"program missing", "\"${@:1:3}\" /no/such\n", false},
        {"runs the program", "\"$@\"\nread -t 20 -u 20 _\n", true},
        {"runs the program, which fails later", "\"$@\"\nread -t 20 -u 20 _\nexit 3\n", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ended = dir_ / ("ended-" + std::to_string(n));
        const auto helper = dir_ / ("helper-" + std::to_string(n++));
        // The EXIT trap creates the marker file as the script ends, whichever way it ends, so the
        // test can tell a finished helper from a held one.
        zvtest::WriteFile(helper, "#!/bin/bash\ntrap 'touch \"" + ended.string() + "\"' EXIT\n" +
                                      c.script);
        ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
        zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", helper.string());
        std::filesystem::remove(out_);
        int hold[2];
        // Both ends close on exec, so the helper never holds the write end itself; otherwise its
        // read could not see the end of the pipe when the test closes its copy.
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        // dup2 clears close-on-exec on the copy, which makes 20 the one descriptor of this pipe
        // that the helper can inherit.
        ASSERT_EQ(::dup2(hold[0], 20), 20);
        LaunchRequest request;
        request.program = zvtest::ArgvEchoPath();
        request.arguments = {"--elevated"};
        EXPECT_EQ(PosixLauncher().Launch(LaunchVerb::kRunAs, request), c.launched);
        // A successful launch must return while the helper is still held in read, so no marker
        // exists yet; a failed one is known only after the helper ended, so the marker is there.
        EXPECT_EQ(std::filesystem::exists(ended), !c.launched) << "the helper ended first";
        ::close(20);
        ::close(hold[0]);
        ::close(hold[1]);
        // Closing the pipe has just released a held helper, which may still be finishing; it must
        // not be a child of this process even so.
        EXPECT_FALSE(zvtest::HasChildren(true));
        zvtest::EchoRecord record;
        if (c.launched) {
            EXPECT_TRUE(zvtest::WaitForEchoRecord(out_, &record));
        }
        // Collects the names instead of counting them, so that a failure shows which notice
        // stayed.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(root.path()))
            if (entry.path().filename().string().starts_with(".elevation"))
                left.push_back(entry.path());
        EXPECT_EQ(left, std::vector<std::string>{}) << "no notice is left behind";
        // Waits up to 500 times 10 ms, 5 seconds, for the helper to finish, so that its trap does
        // not write into the test folder while that is being removed.
        for (int i = 0; i < 500 && !std::filesystem::exists(ended); ++i) ::usleep(10000);
    }
}

// A helper like pkexec starts the program with a clean environment; the raised copy still
// works on this machine root, and gets nothing else of this process's environment.
TEST_F(PosixLauncherTest, RunAsKeepsTheMachineRootThroughAHelperThatClearsTheEnvironment) {
    zvtest::ScopedMachineRoot root;
    const auto helper = dir_ / "clean-helper";
    // env -i empties the environment first; "$@" then begins with the launcher's own env call,
    // which sets its variables again for the program.
    zvtest::WriteFile(helper, "#!/bin/sh\nexec /usr/bin/env -i \"$@\"\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", helper.string());
    LaunchRequest request;
    request.program = zvtest::ArgvEchoPath();
    request.arguments = {"--elevated"};
    request.workingFolder = dir_.str();
    ASSERT_TRUE(PosixLauncher().Launch(LaunchVerb::kRunAs, request));
    // ZV_ARGV_ECHO_OUT is cleared with everything else, so the record lands in the working folder
    // under this name.
    const auto out = dir_ / "argv-echo.record";
    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out, &record));
    EXPECT_EQ(record.argv, (std::vector<std::string>{zvtest::ArgvEchoPath(), "--elevated"}));
    std::vector<std::string> environment;
    std::vector<int> descriptors;
    ASSERT_TRUE(zvtest::ReadEchoSurroundings(out, &environment, &descriptors));
    // An exact comparison: the notice variable, though passed on the same command line, must not
    // show up here either.
    EXPECT_EQ(environment, (std::vector<std::string>{"ZV_MACHINE_ROOT=" + root.path().string()}));
}

// env reads every word with a '=' before the program as a variable: a program in such a
// folder must still be the one that runs, never its first argument.
TEST_F(PosixLauncherTest, RunAsStartsAProgramWhoseFolderNameHoldsAnEqualsSign) {
    zvtest::ScopedMachineRoot root;
    const auto helper = dir_ / "clean-helper";
    zvtest::WriteFile(helper, "#!/bin/sh\nexec /usr/bin/env -i \"$@\"\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", helper.string());
    const auto folder = dir_ / "x=y";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), folder / "echo");
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), folder / "e=cho");
    LaunchRequest request;
    request.program = (folder / "echo").string();
    // The first argument is itself a runnable echo. If env took the program's path for a variable,
    // this one would run instead and its record would show a different vector.
    request.arguments = {zvtest::ArgvEchoPath(), "--elevated"};
    ASSERT_TRUE(PosixLauncher().Launch(LaunchVerb::kRunAs, request));
    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(folder / "argv-echo.record", &record));
    // The program is started from its own folder as ./echo, a word without '=', so env cannot
    // mistake it for an assignment.
    EXPECT_EQ(record.argv,
              (std::vector<std::string>{"./echo", zvtest::ArgvEchoPath(), "--elevated"}));
    std::vector<std::string> environment;
    std::vector<int> descriptors;
    ASSERT_TRUE(zvtest::ReadEchoSurroundings(folder / "argv-echo.record", &environment,
                                             &descriptors));
    EXPECT_EQ(environment, (std::vector<std::string>{"ZV_MACHINE_ROOT=" + root.path().string()}));

    // Here the file name itself holds the '=', so even ./e=cho would read as a variable; the
    // launch is expected to be refused.
    request.program = (folder / "e=cho").string();
    EXPECT_FALSE(PosixLauncher().Launch(LaunchVerb::kRunAs, request));
    EXPECT_FALSE(zvtest::HasChildren(true));
}

// A relative machine root names a folder below this process's working folder; the raised
// copy starts elsewhere and must still be handed that folder.
TEST_F(PosixLauncherTest, RunAsHandsOnARelativeMachineRootAsAnAbsoluteOne) {
    const auto helper = dir_ / "clean-helper";
    zvtest::WriteFile(helper, "#!/bin/sh\nexec /usr/bin/env -i \"$@\"\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", helper.string());
    zvtest::ScopedEnv root("ZV_MACHINE_ROOT", "relative/machine");
    std::filesystem::create_directory(dir_ / "work");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    LaunchRequest request;
    request.program = zvtest::ArgvEchoPath();
    // Differs from the current folder on purpose: a root passed on unchanged would mean
    // work/relative/machine to the program instead of relative/machine below dir_.
    request.workingFolder = (dir_ / "work").string();
    const bool launched = PosixLauncher().Launch(LaunchVerb::kRunAs, request);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(launched);
    const auto out = dir_ / "work" / "argv-echo.record";
    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out, &record));
    std::vector<std::string> environment;
    std::vector<int> descriptors;
    ASSERT_TRUE(zvtest::ReadEchoSurroundings(out, &environment, &descriptors));
    EXPECT_EQ(environment,
              (std::vector<std::string>{"ZV_MACHINE_ROOT=" + (dir_ / "relative/machine").string()}));
}

TEST_F(PosixLauncherTest, LaunchAsUserDropsToTheAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
    // The echo writes its record as the target account, so that account has to own the folder.
    ASSERT_EQ(::chown(dir_.str().c_str(), 65534, 65534), 0);
    const platform::identity::UserAccount nobody = Nobody();
    LaunchRequest request;
    request.program = zvtest::ArgvEchoPath();
    request.arguments = {"as user"};
    request.workingFolder = dir_.str();
    ASSERT_TRUE(PosixLauncher().LaunchAsUser(nobody, request));
    zvtest::EchoRecord record;
    // The record's variable stays behind with the rest of root's environment.
    ASSERT_TRUE(zvtest::WaitForEchoRecord(dir_ / "argv-echo.record", &record));
    EXPECT_EQ(record.uid, 65534u);
    EXPECT_EQ(record.gid, 65534u);
    EXPECT_EQ(record.home, "/nonexistent");
    EXPECT_EQ(record.argv.back(), "as user");
    EXPECT_FALSE(zvtest::HasChildren(true));
}

// Needs no root and so has no skip: the refusal is expected whichever user runs the tests.
TEST_F(PosixLauncherTest, LaunchAsUserNeverRunsAsRoot) {
    platform::identity::UserAccount root;
    root.uid = 0;
    root.gid = 0;
    root.groups = {0};
    LaunchRequest request;
    request.program = zvtest::ArgvEchoPath();
    EXPECT_FALSE(PosixLauncher().LaunchAsUser(root, request));
    platform::identity::UserAccount unknown;  // no uid at all
    EXPECT_FALSE(PosixLauncher().LaunchAsUser(unknown, request));
    EXPECT_FALSE(zvtest::HasChildren(true));
    EXPECT_FALSE(std::filesystem::exists(out_));
}

// A root process starting a program for its user hands on nothing of its own: not its
// environment (secrets, PATH, XDG folders) and not its open descriptors.
TEST_F(PosixLauncherTest, LaunchAsUserGivesACleanEnvironmentAndNoDescriptors) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
    ASSERT_EQ(::chown(dir_.str().c_str(), 65534, 65534), 0);
    const platform::identity::UserAccount nobody = Nobody();
    zvtest::ScopedEnv secret("ZV_ROOT_SECRET", "token");
    // These settings fall into two groups: PATH, XDG_DATA_HOME and the secret must not reach the
    // program, while the display and language ones must arrive unchanged.
    zvtest::ScopedEnv path("PATH", "/root/bin:/usr/bin:/bin");
    zvtest::ScopedEnv data("XDG_DATA_HOME", "/root/.local/share");
    zvtest::ScopedEnv display("DISPLAY", ":7");
    zvtest::ScopedEnv lang("LANG", "de_DE.UTF-8");
    zvtest::ScopedEnv messages("LC_MESSAGES", "zh_CN.UTF-8");
    zvtest::ScopedMachineRoot root;
    const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(inherited, 0);
    // Gives the lowest free number from 100 up, again without close-on-exec, so that a launcher
    // closing just the first few descriptors would be caught.
    const int high = ::fcntl(inherited, F_DUPFD, 100);
    LaunchRequest request;
    request.program = zvtest::ArgvEchoPath();
    request.workingFolder = dir_.str();
    const bool launched = PosixLauncher().LaunchAsUser(nobody, request);
    ::close(inherited);
    ::close(high);
    ASSERT_TRUE(launched);
    const auto out = dir_ / "argv-echo.record";
    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out, &record));
    std::vector<std::string> environment;
    std::vector<int> descriptors;
    ASSERT_TRUE(zvtest::ReadEchoSurroundings(out, &environment, &descriptors));
    std::sort(environment.begin(), environment.end());
    // HOME, LOGNAME, SHELL and USER come from the account, and PATH is a fixed value instead of
    // the one set above.
    std::vector<std::string> expected = {
        "DISPLAY=:7",
        "HOME=/nonexistent",
        "LANG=de_DE.UTF-8",
        "LC_MESSAGES=zh_CN.UTF-8",
        "LOGNAME=nobody",
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "SHELL=/usr/sbin/nologin",
        "USER=nobody",
        "ZV_MACHINE_ROOT=" + root.path().string(),
    };
    // These are also handed on, but only when set, so what is expected depends on the environment
    // the tests run in.
    for (const char* kept : {"XAUTHORITY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_CTYPE",
                             "ZV_HEADLESS", "ZV_SCREENSHOT_DIR"})
        if (const char* value = std::getenv(kept)) expected.push_back(kept + ("=" + std::string(value)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(environment, expected);
    std::sort(descriptors.begin(), descriptors.end());
    // Only the standard streams may be open; both copies of /dev/null must be gone.
    EXPECT_EQ(descriptors, (std::vector<int>{0, 1, 2}));
}

}  // namespace
