#include "platform/process/elevation_notice.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

// A raised copy removes only a notice of the launcher's naming in its own machine root, and
// whatever it was given, nothing it starts sees the variable.
TEST(ElevationNoticeTest, RemovesOnlyTheLaunchersNoticeInThisMachineRoot) {
    zvtest::ScopedMachineRoot root;
    zvtest::TempDir elsewhere;
    struct Case {
        std::filesystem::path file;
        bool removed;
    } cases[] = {
        {root.path() / ".elevation.0123abcd.tmp", true},
        {elsewhere.path() / ".elevation.0123abcd.tmp", false},
        {root.path() / "registry.json", false},
        {root.path() / "sub" / ".elevation.0123abcd.tmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        std::filesystem::create_directories(c.file.parent_path());
        zvtest::WriteFile(c.file, "");
        zvtest::ScopedEnv notice("ZV_ELEVATION_NOTICE", c.file.string());
        platform::process::AnnounceStart();
        EXPECT_EQ(std::filesystem::exists(c.file), !c.removed);
        EXPECT_EQ(std::getenv("ZV_ELEVATION_NOTICE"), nullptr);
    }
}

}  // namespace
