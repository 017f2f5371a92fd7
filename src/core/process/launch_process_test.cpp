/*
 * Tests the start of programs at two levels. Some tests really start the argv-echo helper and
 * compare the arguments, folder and user it records; others put a fake launcher in place and look
 * only at the call it received. Fake identities and versions steer the choice between a plain
 * start, a start as another user and an elevated one. The tests that start something or expect a
 * refusal also check that no child process remains.
 */
#include "core/process/launch_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/argv_echo_support.h"
#include "support/identity_fake.h"
#include "support/machine_root_support.h"
#include "support/process_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::System {
namespace {

using platform::process::LaunchVerb;

// The declaration order matters: out_ and outVariable_ are both built from dir_, so dir_ has to be
// constructed first, and it is destroyed last. The variable carries the record path to the helper
// through the environment.
class LaunchProcessTest : public ::testing::Test {
  protected:
    zvtest::TempDir dir_;
    std::filesystem::path out_ = dir_ / "record";
    zvtest::ScopedEnv outVariable_{"ZV_ARGV_ECHO_OUT", (dir_ / "record").string()};
};

TEST_F(LaunchProcessTest, HandsTheArgumentsThroughExactlyInTheWorkingFolder) {
    std::filesystem::create_directory(dir_ / "work folder");
    LaunchOptions options;
    // Each argument would be damaged by a different careless joining or splitting: a space, an
    // inner quote, a trailing backslash, a backslash before a quote, a line feed, an empty string
    // and a leading dash.
    options.arguments = {"with space", "quote\"in", "C:\\Program Files\\", "a\\\"b",
                         "line\nfeed", "",          "-attachment"};
    options.workingFolder = (dir_ / "work folder").string();
    ASSERT_TRUE(LaunchProcess(options, zvtest::ArgvEchoPath()));
    EXPECT_FALSE(zvtest::HasChildren(true)) << "no child is left to be reaped";

    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out_, &record));
    // The helper records its whole argv, so the program path comes first, while options.arguments
    // leaves it out.
    std::vector<std::string> expected = {zvtest::ArgvEchoPath()};
    expected.insert(expected.end(), options.arguments.begin(), options.arguments.end());
    EXPECT_EQ(record.argv, expected);
    EXPECT_EQ(record.cwd, options.workingFolder);
}

TEST_F(LaunchProcessTest, OnlyRegularFilesAreStarted) {
    // With the fake in place, a path that wrongly got through would show up as a recorded call
    // instead of starting something. The three paths are null, missing and a directory.
    zvtest::FakeLauncher launcher;
    LaunchOptions options;
    EXPECT_FALSE(LaunchProcess(options, nullptr));
    EXPECT_FALSE(LaunchProcess(options, (dir_ / "missing").c_str()));
    EXPECT_FALSE(LaunchProcess(options, dir_.str().c_str()));
    EXPECT_TRUE(launcher.calls.empty());
}

TEST_F(LaunchProcessTest, ModeVersionAndRightsChooseHowToStart) {
    zvtest::FakeProcessSystem system;
    zvtest::FakeIdentity identity;
    // Uid 1000 has an account and is not root, so LaunchUnelevated passes its own checks and
    // reaches LaunchAsUser in the kAsUser case.
    identity.invokingUid = 1000;
    identity.AddAccount(1000, "player", "/home/player");
    zvtest::FakeLauncher launcher;
    enum Expect { kOpen, kRunAs, kAsUser };
    // The versions sit on both sides of two different limits. kUnelevated needs something newer
    // than XP, so an administrator on 5.1 gets a plain start. kRunAs needs XP or later, so 5.1
    // still elevates a user without rights and 5.0 does not. In the remaining plain cases the
    // rights or the mode rule out anything else.
    struct Case {
        LaunchMode mode;
        bool admin;
        uint32_t major, minor;
        Expect expect;
    } cases[] = {
        {LaunchMode::kOpen, true, 6, 3, kOpen},
        {LaunchMode::kOpen, false, 6, 3, kOpen},
        {LaunchMode::kUnelevated, true, 6, 3, kAsUser},
        {LaunchMode::kUnelevated, false, 6, 3, kOpen},
        {LaunchMode::kUnelevated, true, 5, 1, kOpen},
        {LaunchMode::kRunAs, false, 6, 3, kRunAs},
        {LaunchMode::kRunAs, true, 6, 3, kOpen},
        {LaunchMode::kRunAs, false, 5, 1, kRunAs},
        {LaunchMode::kRunAs, false, 5, 0, kOpen},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that exactly one call is expected and calls[0] belongs to this
        // case.
        launcher.calls.clear();
        identity.euid = c.admin ? 0 : 1000;
        system.version = {c.major, c.minor, 0};
        LaunchOptions options;
        options.mode = c.mode;
        options.arguments = {"--x"};
        options.workingFolder = "/work";
        options.hidden = true;
        options.flags = kLaunchForegroundOwner;
        std::string what = std::to_string(static_cast<int>(c.mode)) + (c.admin ? " admin " : " ") +
                           std::to_string(c.major) + "." + std::to_string(c.minor);
        ASSERT_TRUE(LaunchProcess(options, zvtest::ArgvEchoPath())) << what;
        ASSERT_EQ(launcher.calls.size(), 1u) << what;
        const zvtest::FakeLauncher::Call& call = launcher.calls[0];
        EXPECT_EQ(call.asUser, c.expect == kAsUser) << what;
        // The verb is compared only on the other branch, because LaunchAsUser is given an account
        // and no verb.
        if (c.expect == kAsUser) {
            EXPECT_EQ(call.user.uid, 1000u);
            EXPECT_EQ(call.user.name, "player");
        } else {
            EXPECT_EQ(call.verb, c.expect == kRunAs ? LaunchVerb::kRunAs : LaunchVerb::kOpen)
                << what;
        }
        // The request has to be the same whichever way was chosen, so these checks stand outside
        // the branch.
        EXPECT_EQ(call.request.program, zvtest::ArgvEchoPath());
        EXPECT_EQ(call.request.arguments, options.arguments);
        EXPECT_EQ(call.request.workingFolder, "/work");
        EXPECT_TRUE(call.request.hidden);
        EXPECT_TRUE(call.request.foregroundOwner);
    }
}

TEST_F(LaunchProcessTest, UnelevatedNeedsATrustedUserWhoIsNotRoot) {
    zvtest::FakeIdentity identity;
    identity.euid = 0;
    identity.AddAccount(0, "root", "/root");
    identity.AddAccount(1000, "player", "/home/player");
    LaunchOptions options;
    options.mode = LaunchMode::kUnelevated;
    // The real launcher: a refusal must start nothing at all.
    struct Case {
        // Each value stops at a different check in LaunchUnelevated: nullopt gives no invoking
        // uid, 0 is refused as root although it has an account here, and 2000 passes the root
        // check but has no account.
        std::optional<uint32_t> invokingUid;
        const char* what;
    } cases[] = {
        {std::nullopt, "no trusted uid"},
        {0u, "the invoking user is root"},
        {2000u, "no account"},
    };
    for (const Case& c : cases) {
        identity.invokingUid = c.invokingUid;
        EXPECT_FALSE(LaunchProcess(options, zvtest::ArgvEchoPath())) << c.what;
        // Called directly as well, since the refusal must not depend on LaunchProcess having
        // checked the mode and rights first.
        EXPECT_FALSE(LaunchUnelevated(zvtest::ArgvEchoPath(), options)) << c.what;
    }
    EXPECT_FALSE(zvtest::HasChildren(true));
    EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(LaunchProcessTest, UnelevatedRunsTheChildAsTheUserRootWasStartedFor) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // The child runs as uid 65534 and writes its record in this folder, so that user must own it.
    ASSERT_EQ(::chown(dir_.str().c_str(), 65534, 65534), 0);
    LaunchOptions options;
    options.mode = LaunchMode::kUnelevated;
    options.arguments = {"one arg", "two"};
    options.workingFolder = dir_.str();
    {
        // Root started by root has no lesser user to return to, so the start is refused. The inner
        // scope ends this setting before the next one is made.
        zvtest::ScopedEnv sudo("SUDO_UID", "0");
        EXPECT_FALSE(LaunchProcess(options, zvtest::ArgvEchoPath()));
    }
    zvtest::ScopedEnv sudo("SUDO_UID", "65534");
    ASSERT_TRUE(LaunchProcess(options, zvtest::ArgvEchoPath()));
    zvtest::EchoRecord record;
    // The child gets the user's environment, without the record's variable.
    ASSERT_TRUE(zvtest::WaitForEchoRecord(dir_ / "argv-echo.record", &record));
    EXPECT_EQ(record.uid, 65534u);
    // Changing only the uid would leave the child in root's group.
    EXPECT_NE(record.gid, 0u);
    EXPECT_EQ(record.argv, (std::vector<std::string>{zvtest::ArgvEchoPath(), "one arg", "two"}));
    EXPECT_EQ(record.cwd, dir_.str());
    EXPECT_FALSE(zvtest::HasChildren(true));
}

TEST_F(LaunchProcessTest, RunAsStartsTheElevationHelper) {
    zvtest::ScopedMachineRoot root;
    zvtest::FakeIdentity identity;
    identity.euid = 1000;
    // The echo helper stands in for the elevation program, so the command line meant for elevation
    // is recorded and not carried out. Setup.exe can therefore be a plain text file: it only has
    // to pass the regular-file check.
    identity.elevationHelper = zvtest::ArgvEchoPath();
    LaunchOptions options;
    options.mode = LaunchMode::kRunAs;
    options.arguments = {"--elevated", "a b"};
    zvtest::WriteFile(dir_ / "Setup.exe", "program");
    std::string program = (dir_ / "Setup.exe").string();
    ASSERT_TRUE(LaunchProcess(options, program.c_str()));
    zvtest::EchoRecord record;
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out_, &record));
    // Seven entries: the helper, /usr/bin/env, two variable assignments, the program and its two
    // arguments. The value in argv[3] is not fixed here, so its prefix is checked and the recorded
    // text is then reused in the full comparison.
    ASSERT_EQ(record.argv.size(), 7u);
    EXPECT_TRUE(record.argv[3].starts_with("ZV_ELEVATION_NOTICE=")) << record.argv[3];
    EXPECT_EQ(record.argv, (std::vector<std::string>{zvtest::ArgvEchoPath(), "/usr/bin/env",
                                                     "ZV_MACHINE_ROOT=" + root.path().string(),
                                                     record.argv[3], program, "--elevated",
                                                     "a b"}));

    identity.elevationHelper.reset();
    EXPECT_FALSE(LaunchProcess(options, program.c_str())) << "no helper: elevation impossible";
    EXPECT_FALSE(zvtest::HasChildren(true));
}

}  // namespace
}  // namespace Zelvarn::System
