/*
 * Exercises the choice, creation and refusal of the machine root on real folders, with scoped
 * environment variables pointing each test at a temporary place. Permissions are read back from
 * the file system, since the rules are about owner and mode bits as they end up on disk. The
 * refusal test works from a table in which the rows differ from an accepted root in owner, mode or
 * being a link. Rows with a foreign owner run only for the superuser.
 */
#include "platform/machine/machine_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/identity_fake.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
    // The mask drops the file type and keeps the permission bits with set-id and sticky, so an
    // exact comparison also notices those.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(MachineRoot, CreatedPrivateOnFirstUse) {
    zvtest::ScopedMachineRoot root;
    std::string path;
    ASSERT_TRUE(platform::machine::MachineRoot(&path));
    EXPECT_EQ(path, root.path().string());
    EXPECT_EQ(ModeOf(path), 0700u);

    std::string folder;
    ASSERT_TRUE(platform::machine::MachineFolder("ProgramData", &folder));
    EXPECT_EQ(folder, path + "/ProgramData");
    EXPECT_EQ(ModeOf(folder) & 0022, 0u) << "never group- or world-writable";
}

TEST(MachineRoot, ExistingRootIsNeverCreated) {
    zvtest::ScopedMachineRoot root;
    std::string path;
    EXPECT_FALSE(platform::machine::ExistingMachineRoot(&path));
    EXPECT_FALSE(std::filesystem::exists(root.path())) << "asking created it";
    ASSERT_TRUE(platform::machine::MachineRoot(&path));
    std::string existing;
    ASSERT_TRUE(platform::machine::ExistingMachineRoot(&existing));
    EXPECT_EQ(existing, path);
    // The same root was accepted a moment ago; only its mode has changed.
    ASSERT_EQ(::chmod(path.c_str(), 0770), 0);
    EXPECT_FALSE(platform::machine::ExistingMachineRoot(&existing)) << "a group-writable root";
}

TEST(MachineRoot, FallsBackToTheDataHomeAndThenHome) {
    zvtest::TempDir dir;
    // An unset root variable makes the lookup move on to the next source. The data home is tried
    // while HOME still has its outer value, so the first result also shows that it comes before
    // HOME.
    zvtest::ScopedEnv noRoot("ZV_MACHINE_ROOT", std::nullopt);
    std::string path;
    {
        zvtest::ScopedEnv data("XDG_DATA_HOME", dir.str() + "/data");
        ASSERT_TRUE(platform::machine::MachineRoot(&path));
        EXPECT_EQ(path, dir.str() + "/data/zelvarn/machine");
    }
    zvtest::ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    zvtest::ScopedEnv home("HOME", dir.str() + "/home");
    ASSERT_TRUE(platform::machine::MachineRoot(&path));
    EXPECT_EQ(path, dir.str() + "/home/.local/share/zelvarn/machine");
    EXPECT_EQ(ModeOf(path), 0700u);
}

TEST(MachineRoot, FailsWhenItCannotBeCreated) {
    zvtest::TempDir dir;
    // A plain file stands where a parent folder is needed, so creation fails for the superuser as
    // well, which a folder without write permission would not ensure.
    zvtest::WriteFile(dir / "file", "x");
    zvtest::ScopedEnv root("ZV_MACHINE_ROOT", dir.str() + "/file/machine");
    std::string path = "unchanged";
    EXPECT_FALSE(platform::machine::MachineRoot(&path));
    EXPECT_EQ(path, "unchanged");
}

// An existing root is only used when it is a folder of ours that nobody else may write: another
// user's root, or one anybody may change, would let them plant hives, pipes and data.
TEST(MachineRoot, RefusesARootThatIsNotOursAlone) {
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;        // kNoId: ours
        uint32_t invoking;  // the fake identity's invoking user
        bool link;
        bool accepted;
    } cases[] = {
        {"ours", 0700, platform::identity::kNoId, platform::identity::kNoId, false, true},
        {"ours, readable", 0755, platform::identity::kNoId, platform::identity::kNoId, false, true},
        {"world-writable", 0777, platform::identity::kNoId, platform::identity::kNoId, false,
         false},
        {"group-writable", 0770, platform::identity::kNoId, platform::identity::kNoId, false,
         false},
        {"a link to ours", 0700, platform::identity::kNoId, platform::identity::kNoId, true, false},
        {"another user's", 0700, kNobody, platform::identity::kNoId, false, false},
        {"the invoking user's", 0700, kNobody, kNobody, false, true},
    };
    for (const Case& c : cases) {
        // Giving a folder to another user takes superuser rights, so an ordinary run leaves out
        // the last two rows.
        if (c.owner != platform::identity::kNoId && ::geteuid() != 0) continue;  // needs root
        zvtest::TempDir dir;
        const std::string real = dir.str() + "/real";
        ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
        // The mode is set separately because mkdir filters it through the umask: with 022, a
        // request for 0777 would give 0755 and the row would test nothing.
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.owner != platform::identity::kNoId) {
            ASSERT_EQ(::chown(real.c_str(), c.owner, 0), 0);
        }
        std::string root = real;
        // The target is ours with mode 0700, so the link is the only ground for refusal.
        if (c.link) {
            root = dir.str() + "/link";
            ASSERT_EQ(::symlink(real.c_str(), root.c_str()), 0);
        }
        zvtest::FakeIdentity identity;
        // The last two rows have the same owner and mode. Only this value differs, and it turns
        // the refusal into acceptance.
        if (c.invoking != platform::identity::kNoId) identity.invokingUid = c.invoking;
        zvtest::ScopedEnv env("ZV_MACHINE_ROOT", root);
        std::string path, error;
        EXPECT_EQ(platform::machine::MachineRoot(&path, &error), c.accepted) << c.what;
        if (!c.accepted) {
            // Matching the start of the message makes sure that the root was refused, not that its
            // creation failed.
            EXPECT_NE(error.find("refusing the machine root " + root), std::string::npos)
                << c.what << ": " << error;
        }
    }
}

TEST(MachineRoot, FoldersAboveItAreNeverWritableByOthers) {
    zvtest::TempDir dir;
    zvtest::ScopedEnv env("ZV_MACHINE_ROOT", dir.str() + "/a/b/machine");
    // With no umask the requested modes reach the disk unfiltered, so the exact values below are
    // those the code asks for.
    const mode_t old = ::umask(0);
    std::string path, folder;
    // The results are kept and asserted later: a failing ASSERT leaves the test at once and would
    // skip restoring the umask.
    const bool made = platform::machine::MachineRoot(&path);
    const bool madeFolder = made && platform::machine::MachineFolder("ProgramData", &folder);
    ::umask(old);
    ASSERT_TRUE(made);
    ASSERT_TRUE(madeFolder);
    EXPECT_EQ(ModeOf(dir.str() + "/a"), 0755u);
    EXPECT_EQ(ModeOf(dir.str() + "/a/b"), 0755u);
    EXPECT_EQ(ModeOf(path), 0700u);
    EXPECT_EQ(ModeOf(folder), 0755u);
}

}  // namespace
