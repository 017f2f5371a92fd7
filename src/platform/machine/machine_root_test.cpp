#include "platform/machine/machine_root.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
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

TEST(MachineRoot, FallsBackToTheDataHomeAndThenHome) {
    zvtest::TempDir dir;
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
    zvtest::WriteFile(dir / "file", "x");
    zvtest::ScopedEnv root("ZV_MACHINE_ROOT", dir.str() + "/file/machine");
    std::string path = "unchanged";
    EXPECT_FALSE(platform::machine::MachineRoot(&path));
    EXPECT_EQ(path, "unchanged");
}

}  // namespace
