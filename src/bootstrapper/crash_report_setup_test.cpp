/*
 * Checks reading a version from a program file and the crash-report configuration built from it.
 * The test's own executable serves as the good file, and small written files serve as the bad
 * ones. A fake decides which program path the setup sees, and a reference to the installed
 * configuration shows what the calls, made in a fixed order, have changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bootstrapper/crash_report.h"
#include "bootstrapper/file_version.h"
#include "debug/error_report.h"
#include "platform/version/fixed_file_info.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"

namespace {

// On Linux this link points at the running program; it is resolved so that callers get the path of
// the real file.
std::string OwnExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(FileVersion, TheBuiltProgramReadsItsOwnVersion) {
    Bootstrapper::FileVersionParts parts = {-1, -1, -1, -1};
    ASSERT_TRUE(Bootstrapper::ReadFileVersion(OwnExecutable(), parts));
    EXPECT_EQ(Bootstrapper::FormatVersion(parts), "1.11.6.2421");
}

TEST(FileVersion, NoVersionLeavesTheCallersParts) {
    zvtest::TempDir dir;
    std::ofstream(dir / "plain.exe") << "MZ no version block here";
    {
        // A whole block less its last byte. Made at run time: a constant block in this
        // program's own bytes would be found before its real one.
        const uint16_t version[4] = {1, 2, 3, 4};
        uint8_t block[platform::version::kFixedFileInfoSize];
        platform::version::MakeFixedFileInfo(version, block);
        std::ofstream cut(dir / "cut.exe", std::ios::binary);
        cut.write(reinterpret_cast<const char*>(block), sizeof block - 1);
    }
    for (const char* name : {"plain.exe", "cut.exe", "missing.exe"}) {
        // ReadFileVersion keeps the caller's values when it fails, while ReadFileVersionInfo
        // clears them, so the sevens outlive the first call and turn to zeros in the second.
        Bootstrapper::FileVersionParts parts = {7, 7, 7, 7};
        EXPECT_FALSE(Bootstrapper::ReadFileVersion((dir / name).string(), parts)) << name;
        EXPECT_EQ(Bootstrapper::FormatVersion(parts), "7.7.7.7") << name;
        EXPECT_FALSE(Bootstrapper::ReadFileVersionInfo((dir / name).string(), parts)) << name;
        EXPECT_EQ(Bootstrapper::FormatVersion(parts), "0.0.0.0") << name;
    }
}

// The crash handler is installed once per process, so the whole sequence is one test.
TEST(ConfigureCrashReport, FromTheProgramsVersionThenOnlyTheReporter) {
    zvtest::TempDir dir;
    std::filesystem::create_directories(dir / "agent");
    std::ofstream(dir / "agent" / "ZelvarnError.exe") << "reporter";
    std::ofstream(dir / "ZelvarnError.exe") << "reporter one level up";

    // Held as a reference, so the checks below see what the latest call left behind.
    const Zelvarn::Debug::ErrorReportConfig& installed =
        Zelvarn::Debug::InstalledErrorReportConfig();
    {
        // Without a version the parts stay at -1 and the setup returns before it installs
        // anything, so the project id is still 0.
        std::ofstream(dir / "Setup.exe") << "no version";
        zvtest::FakeSystemInfo program((dir / "Setup.exe").string());
        Bootstrapper::ConfigureCrashReport((dir / "agent").string(), 2421);
        EXPECT_EQ(installed.projectId, 0) << "a program without a version configures nothing";
    }

    // Lives to the end of the test, because both later calls need a program path with a version.
    zvtest::FakeSystemInfo program(OwnExecutable());
    Bootstrapper::ConfigureCrashReport((dir / "agent").string(), 2421);
    EXPECT_EQ(installed.projectId, 19150001);
    EXPECT_EQ(installed.build, 2421);
    EXPECT_STREQ(installed.projectName, "Bootstrapper");
    EXPECT_EQ(installed.scrutorProjectId, 127);
    EXPECT_STREQ(installed.buildNumber, "Bootstrapper 1.11.6.2421");
    EXPECT_STREQ(installed.priority, "None");
    EXPECT_STREQ(installed.platform, "All PC");
    EXPECT_STREQ(installed.module, "Bootstrapper");
    EXPECT_STREQ(installed.application, "Bootstrapper");
    EXPECT_EQ(std::filesystem::path(installed.reporterPath),
              dir / "agent" / "ZelvarnError.exe");

    // The folder's parent has the reporter; a later call takes only the new path.
    std::filesystem::create_directories(dir / "empty" / "agent");
    // Only the parent folder has a reporter here, so the first name fails and
    // "../ZelvarnError.exe" is the one found.
    std::ofstream(dir / "empty" / "ZelvarnError.exe") << "reporter";
    Bootstrapper::ConfigureCrashReport((dir / "empty" / "agent").string(), 99);
    // The stored path may still contain the ".." step, so both sides are brought to one form
    // before they are compared.
    EXPECT_EQ(std::filesystem::weakly_canonical(installed.reporterPath),
              std::filesystem::weakly_canonical(dir / "empty" / "ZelvarnError.exe"));
    // The second call passed 99, but the build of the first installation stays.
    EXPECT_EQ(installed.build, 2421);
}

}  // namespace
