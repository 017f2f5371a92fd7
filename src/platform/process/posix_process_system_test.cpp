/*
 * Checks the process system against real processes: two held copies of the echo program under
 * known file names, and the test process itself. One test finds them in the process list; the
 * other compares the pid and first argument with what the system calls and /proc report.
 */
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/process/process_system.h"
#include "support/argv_echo_support.h"
#include "support/temp_dir.h"

namespace {

using platform::process::PosixProcessSystem;
using platform::process::ProcessEntry;

// Pid and name must match in the same entry, as other processes may share the name.
bool Lists(const std::vector<ProcessEntry>& entries, uint32_t pid, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const ProcessEntry& entry) {
        return entry.pid == pid && entry.name == name;
    });
}

TEST(PosixProcessSystem, ListsProcessesByTheirExecutableFileName) {
    zvtest::TempDir dir;
    // Not Agent.exe: the running-agent checks of tests running beside this one would see it.
    const std::string exe = "Listed-" + std::to_string(::getpid()) + ".exe";
    // With a five-digit pid this name has 16 characters, one more than the kernel's comm holds, so
    // a name taken from there would be cut short.
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / exe);
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / "name with space");
    zvtest::HeldHelper listed(dir / exe, dir / "listed.record");
    zvtest::HeldHelper spaced(dir / "name with space", dir / "spaced.record");
    const pid_t listedPid = listed.pid();
    const pid_t spacedPid = spaced.pid();
    ASSERT_GT(listedPid, 0);
    ASSERT_GT(spacedPid, 0);

    PosixProcessSystem system;
    std::vector<ProcessEntry> entries;
    bool ok = system.ListProcesses(&entries);
    // Stopped only after the listing, which must see them alive.
    listed.Stop();
    spaced.Stop();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(Lists(entries, static_cast<uint32_t>(listedPid), exe));
    EXPECT_TRUE(Lists(entries, static_cast<uint32_t>(spacedPid), "name with space"));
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
