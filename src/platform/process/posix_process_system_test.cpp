#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/process/process_system.h"
#include "support/argv_echo_support.h"
#include "support/temp_dir.h"

namespace {

using platform::process::PosixProcessSystem;
using platform::process::ProcessEntry;

bool Lists(const std::vector<ProcessEntry>& entries, uint32_t pid, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const ProcessEntry& entry) {
        return entry.pid == pid && entry.name == name;
    });
}

TEST(PosixProcessSystem, ListsProcessesByTheirExecutableFileName) {
    zvtest::TempDir dir;
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / "Agent.exe");
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / "name with space");
    pid_t agent = zvtest::StartHeld(dir / "Agent.exe", dir / "agent.record");
    pid_t spaced = zvtest::StartHeld(dir / "name with space", dir / "spaced.record");
    ASSERT_GT(agent, 0);
    ASSERT_GT(spaced, 0);

    PosixProcessSystem system;
    std::vector<ProcessEntry> entries;
    bool listed = system.ListProcesses(&entries);
    zvtest::StopHeld(agent);
    zvtest::StopHeld(spaced);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(Lists(entries, static_cast<uint32_t>(agent), "Agent.exe"));
    EXPECT_TRUE(Lists(entries, static_cast<uint32_t>(spaced), "name with space"));
    EXPECT_TRUE(Lists(entries, system.CurrentProcessId(),
                      std::filesystem::read_symlink("/proc/self/exe").filename().string()));
}

TEST(PosixProcessSystem, FactsOfThisProcess) {
    PosixProcessSystem system;
    EXPECT_EQ(system.CurrentProcessId(), static_cast<uint32_t>(::getpid()));

    // The vector is captured before main; its first entry is what /proc shows too.
    std::vector<std::string> arguments = system.Arguments();
    ASSERT_FALSE(arguments.empty());
    std::string cmdline = zvtest::ReadFile("/proc/self/cmdline");
    EXPECT_EQ(arguments[0], cmdline.substr(0, cmdline.find('\0')));

    auto version = system.WindowsVersion();
    EXPECT_EQ(version.major, 6u);
    EXPECT_EQ(version.minor, 3u);
}

}  // namespace
