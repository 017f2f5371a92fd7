/*
 * Runs the folder lookup on a temporary machine root and checks the path, the refusals and that a
 * refused call leaves the buffer as it was.
 */
#include "core/system/get_common_app_data_folder.h"

#include <gtest/gtest.h>

#include "support/machine_root_support.h"

namespace Zelvarn::System {
namespace {

TEST(GetCommonAppDataFolder, ProgramDataOfTheMachine) {
    zvtest::ScopedMachineRoot root;
    char buffer[kCommonAppDataBufferSize];
    ASSERT_TRUE(GetCommonAppDataFolder(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), (root.path() / "ProgramData").string());
    EXPECT_TRUE(std::filesystem::is_directory(buffer));
}

TEST(GetCommonAppDataFolder, SmallBuffersAreRefusedBeforeAskingTheSystem) {
    zvtest::ScopedMachineRoot root;
    char buffer[kCommonAppDataBufferSize] = "unchanged";
    // One byte below the minimum of 260 is refused, however short the real path is.
    EXPECT_FALSE(GetCommonAppDataFolder(buffer, 259));
    EXPECT_FALSE(GetCommonAppDataFolder(nullptr, 300));
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_FALSE(std::filesystem::exists(root.path())) << "the machine was not touched";
}

TEST(GetCommonAppDataFolder, APathTooLongIsNeverCut) {
    zvtest::TempDir dir;
    // The separators, the 250 characters and "ProgramData" alone come to 263, past the limit of
    // 259. The buffer of 1024 could hold that, so the refusal comes from the path limit.
    std::string deep = dir.str() + "/" + std::string(250, 'm');
    zvtest::ScopedEnv root("ZV_MACHINE_ROOT", deep);
    char buffer[1024] = "unchanged";
    EXPECT_FALSE(GetCommonAppDataFolder(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "unchanged");
}

}  // namespace
}  // namespace Zelvarn::System
