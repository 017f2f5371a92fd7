/*
 * Runs StartRunLog once in each mode in a fresh folder and checks the file name, the removal of
 * old logs and the route of archive diagnostics into the log. Each round ends by shutting logging
 * down, so the next one starts its own file.
 */
#include "bootstrapper/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "log/record.h"
#include "log/sink_registry.h"
#include "platform/fs/file_system.h"
#include "support/temp_dir.h"
#include "trovik/diagnostics.h"

namespace Bootstrapper {
namespace {

TEST(StartRunLog, NamesTheFileAfterTheModeAndPrunesBothNames) {
    struct Case {
        bool launcherMode;
        const char* prefix;
    } cases[] = {{false, "halvane-setup-"}, {true, "halvane-launcher-"}};
    // Captured across both rounds to prove at the end that nothing leaks to the error stream.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        zvtest::TempDir dir;
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // Starting from int64_t keeps the product of 1.728e15 nanoseconds out of 32-bit
        // arithmetic.
        const int64_t twentyDays = int64_t{20} * 24 * 3600 * 1'000'000'000;
        // Both log names are planted in either mode; "other.log" is just as old and must survive.
        for (const char* name : {"halvane-setup-20200101T000000.log",
                                 "halvane-launcher-20200101T000000.log", "other.log"}) {
            zvtest::WriteFile(dir / name, "old");
            ASSERT_TRUE(platform::fs::RealFileSystem().SetLastWriteTime((dir / name).string(),
                                                                        now - twentyDays));
        }
        std::string path = StartRunLog(dir.str(), c.launcherMode);
        HLVN_LOG(hlvn::log::GetMainSource(), 2) << "started";
        Zelvarn::Trovik::PrintDiagnosticF("Listfile references unknown file \"%s\"!\n", "x");
        std::string name = std::filesystem::path(path).filename().string();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".log") << name;
        const std::string text = zvtest::ReadFile(path);
        EXPECT_NE(text.find("[Main]"), std::string::npos);
        // The diagnostic is one warning line of its own, without its line break.
        const size_t at = text.find("} Listfile references unknown file \"x\"!");
        ASSERT_NE(at, std::string::npos) << text;
        // If the diagnostic were on the first line, rfind would give npos, and adding 1 wraps that
        // to 0.
        const size_t begin = text.rfind('\n', at) + 1;
        EXPECT_EQ(text.substr(begin, 2), "W ") << text;
        EXPECT_EQ(text.substr(text.find('!', at) + 1, 2), "\r\n") << text;
        EXPECT_FALSE(std::filesystem::exists(dir / "halvane-setup-20200101T000000.log"));
        EXPECT_FALSE(std::filesystem::exists(dir / "halvane-launcher-20200101T000000.log"));
        EXPECT_TRUE(std::filesystem::exists(dir / "other.log"));
        hlvn::log::Shutdown();
        hlvn::log::ClearThreadValues();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The printer set by StartRunLog would otherwise stay in place for later tests.
    Zelvarn::Trovik::SetDiagnosticPrinter(nullptr);
}

}  // namespace
}  // namespace Bootstrapper
