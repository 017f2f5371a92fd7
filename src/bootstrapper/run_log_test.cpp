#include "bootstrapper/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "log/record.h"
#include "log/sink_registry.h"
#include "platform/fs/file_system.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

TEST(StartRunLog, NamesTheFileAfterTheModeAndPrunesBothNames) {
    struct Case {
        bool launcherMode;
        const char* prefix;
    } cases[] = {{false, "halvane-setup-"}, {true, "halvane-launcher-"}};
    for (const Case& c : cases) {
        zvtest::TempDir dir;
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const int64_t twentyDays = int64_t{20} * 24 * 3600 * 1'000'000'000;
        for (const char* name : {"halvane-setup-20200101T000000.log",
                                 "halvane-launcher-20200101T000000.log", "other.log"}) {
            zvtest::WriteFile(dir / name, "old");
            ASSERT_TRUE(platform::fs::RealFileSystem().SetLastWriteTime((dir / name).string(),
                                                                        now - twentyDays));
        }
        std::string path = StartRunLog(dir.str(), c.launcherMode);
        HLVN_LOG(hlvn::log::GetMainSource(), 2) << "started";
        std::string name = std::filesystem::path(path).filename().string();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".log") << name;
        EXPECT_NE(zvtest::ReadFile(path).find("[Main]"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "halvane-setup-20200101T000000.log"));
        EXPECT_FALSE(std::filesystem::exists(dir / "halvane-launcher-20200101T000000.log"));
        EXPECT_TRUE(std::filesystem::exists(dir / "other.log"));
        hlvn::log::Shutdown();
        hlvn::log::ClearThreadValues();
    }
}

}  // namespace
}  // namespace Bootstrapper
