/*
 * Tests the module directory, module path and computer name through a scripted system, and the
 * directory once more for the real program.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/system/get_computer_name.h"
#include "core/system/get_module_directory.h"
#include "core/system/get_module_path.h"
#include "platform/system/system_info.h"
#include "support/system_info_fake.h"

namespace Zelvarn::System {
namespace {

TEST(GetModuleDirectory, TheFolderPartWithItsSeparator) {
    zvtest::FakeSystemInfo fake;
    fake.path = "/opt/kelvorn/setup/Setup.exe";
    char out[260];
    ASSERT_TRUE(GetModuleDirectory(sizeof out, out));
    EXPECT_STREQ(out, "/opt/kelvorn/setup/");
    // The path has 28 characters, so 10 bytes cannot take it. The out buffer was emptied first,
    // which clears the result of the call before.
    EXPECT_FALSE(GetModuleDirectory(10, out)) << "a path that does not fit is never cut";
    EXPECT_STREQ(out, "");

    // At 303 characters the path would fit the 2048 bytes offered, so the refusal comes from the
    // fixed path limit. The size also takes the heap branch of GetModuleDirectory.
    fake.path = "/" + std::string(300, 'd') + "/x";
    EXPECT_FALSE(GetModuleDirectory(2048, out));
    fake.path.clear();
    EXPECT_FALSE(GetModuleDirectory(sizeof out, out));
    char path[8];
    EXPECT_FALSE(GetModulePath(nullptr, 8));
    EXPECT_FALSE(GetModulePath(path, 0));
}

TEST(GetModuleDirectory, OfTheRealProgram) {
    char out[260];
    ASSERT_TRUE(GetModuleDirectory(sizeof out, out));
    EXPECT_EQ(out[0], '/');
    EXPECT_EQ(out[strlen(out) - 1], '/');
}

TEST(GetComputerName, OrUnknown) {
    zvtest::FakeSystemInfo fake;
    char buffer[kComputerNameBufferSize];
    fake.name = "BUILDBOX";
    GetComputerName(buffer);
    EXPECT_STREQ(buffer, "BUILDBOX");
    // An empty name is treated like a failed lookup.
    fake.name.clear();
    GetComputerName(buffer);
    EXPECT_STREQ(buffer, "<unknown>");
    GetComputerName(nullptr);
}

}  // namespace
}  // namespace Zelvarn::System
