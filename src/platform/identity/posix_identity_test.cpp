/*
 * Runs PosixIdentity against temporary files and scoped environment variables, so the invoking
 * user and the elevation helper do not depend on how the tests were started. The account test is
 * the exception and reads the system's real user database. Each case sets up its variables and
 * files before it asks, because the answers are read from them on every call.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/identity/identity.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

using platform::identity::PosixIdentity;

TEST(PosixIdentity, InvokingUidFromSudoThenTheLoginUid) {
    zvtest::TempDir dir;
    struct Case {
        std::optional<std::string> sudoUid;
        const char* loginUid;  // file contents; null: no file
        bool found;
        uint32_t uid;
    } cases[] = {
        {"1000", "2000\n", true, 1000},
        {std::nullopt, "2000", true, 2000},
        {std::nullopt, "4294967295", false, 0},  // no login session
        {std::nullopt, nullptr, false, 0},
        {"", "2000", true, 2000},  // an empty variable is not set
        {"0", "2000", true, 0},    // reported as it is; the caller refuses 0
        {"-5", "2000", false, 0},  // a malformed value names nobody
        {"12ab", "2000", false, 0},
        {"99999999999", "2000", false, 0},
    };
    for (const Case& c : cases) {
        std::string file = dir.str() + "/loginuid";
        // Removes what the previous case wrote; otherwise the case without a file would still find
        // 4294967295 there.
        std::filesystem::remove(file);
        if (c.loginUid) zvtest::WriteFile(file, c.loginUid);
        zvtest::ScopedEnv sudo("SUDO_UID", c.sudoUid);
        PosixIdentity identity(file);
        uint32_t uid = 12345;
        EXPECT_EQ(identity.InvokingUid(&uid), c.found) << c.sudoUid.value_or("(unset)");
        // The output is compared only on success, so the zeros in the failing rows are fillers.
        if (c.found) {
            EXPECT_EQ(uid, c.uid);
        }
    }
}

TEST(PosixIdentity, LooksUpAccounts) {
    PosixIdentity identity;
    platform::identity::UserAccount root;
    ASSERT_TRUE(identity.LookupUser(0, &root));
    EXPECT_EQ(root.uid, 0u);
    EXPECT_EQ(root.name, "root");
    EXPECT_FALSE(root.groups.empty());
    platform::identity::UserAccount nobody;
    // 4294967280 lies below kNoId, so it is an ordinary id that simply has no account.
    EXPECT_FALSE(identity.LookupUser(0xFFFFFFF0u, &nobody));
}

TEST(PosixIdentity, SidsNameTheUidAndGid) {
    EXPECT_EQ(platform::identity::UserSid(1000), "S-1-22-1-1000");
    EXPECT_EQ(platform::identity::GroupSid(0), "S-1-22-2-0");
}

TEST(PosixIdentity, ElevationHelperFromTheVariableOrPath) {
    zvtest::TempDir dir;
    std::string helper = dir.str() + "/my-helper";
    zvtest::WriteFile(helper, "#!/bin/sh\n");
    ::chmod(helper.c_str(), 0755);
    zvtest::WriteFile(dir / "pkexec", "#!/bin/sh\n");
    ::chmod((dir / "pkexec").c_str(), 0755);
    PosixIdentity identity;
    std::string path;

    // The temporary folder is the whole search path, so a pkexec installed on the system cannot be
    // found instead.
    zvtest::ScopedEnv searchPath("PATH", dir.str());
    {
        zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", helper);
        ASSERT_TRUE(identity.FindElevationHelper(&path));
        EXPECT_EQ(path, helper);
    }
    {
        // A bare name goes through the PATH search and ends at the same full path as the absolute
        // form above.
        zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", "my-helper");
        ASSERT_TRUE(identity.FindElevationHelper(&path));
        EXPECT_EQ(path, helper);
    }
    {
        zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", dir.str() + "/missing");
        EXPECT_FALSE(identity.FindElevationHelper(&path)) << "a configured helper is not replaced";
    }
    // With the variable unset, the search falls to the pkexec file made above.
    zvtest::ScopedEnv variable("ZV_ELEVATE_HELPER", std::nullopt);
    ASSERT_TRUE(identity.FindElevationHelper(&path));
    EXPECT_EQ(path, dir.str() + "/pkexec");
    ::chmod((dir / "pkexec").c_str(), 0644);
    // The file is still there but has lost its execute bits, and no further folder is left to
    // search.
    EXPECT_FALSE(identity.FindElevationHelper(&path)) << "not executable";
}

}  // namespace
