/*
 * Compares the real implementation with the name of the test program and with what gethostname
 * reports.
 */
#include "platform/system/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace platform {
namespace {

TEST(RealSystemInfo, NamesTheRunningProgramAndTheHost) {
    std::string path;
    ASSERT_TRUE(RealSystemInfo().ExecutablePath(&path));
    // Tied to the name of the test executable: renaming that target breaks this check.
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_system_test");
    std::string name;
    ASSERT_TRUE(RealSystemInfo().ComputerName(&name));
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(name, host);
}

}  // namespace
}  // namespace platform
