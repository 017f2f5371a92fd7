/*
 * Checks the comparison against this test's own executable, with other paths and pids as
 * counterexamples.
 */
#include "platform/process/process_executable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace platform::process {
namespace {

TEST(RunsExecutable, TheProgramOfALiveProcessByAnySpelling) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    uint32_t pid = static_cast<uint32_t>(getpid());
    EXPECT_TRUE(RunsExecutable(pid, self));
    std::filesystem::path spelled = std::filesystem::path(self).parent_path() / "." /
                                    std::filesystem::path(self).filename();
    // Yields a spelling such as //dir/./name, which differs as text but resolves to the same file.
    EXPECT_TRUE(RunsExecutable(pid, "/" + spelled.string()));
    EXPECT_FALSE(RunsExecutable(pid, "/bin/sh"));
    EXPECT_FALSE(RunsExecutable(pid, self + ".missing"));
    EXPECT_FALSE(RunsExecutable(0, self));
    // Far above the highest pid Linux hands out.
    EXPECT_FALSE(RunsExecutable(0x7FFFFFF0, self));
}

}  // namespace
}  // namespace platform::process
