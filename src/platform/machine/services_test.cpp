/*
 * Writes service files into a scoped machine root and compares what QueryServiceStartType makes of
 * them, covering valid types, missing or malformed contents and names that are not plain file
 * names.
 */
#include "platform/machine/services.h"

#include <gtest/gtest.h>

#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

TEST(Services, StartTypeFromTheServiceFile) {
    zvtest::ScopedMachineRoot root;
    struct Case {
        const char* name;
        const char* contents;  // null: no file
        bool found;
        uint32_t startType;
    } cases[] = {
        {"seclogon", "3\n", true, 3},    {"auto", "2", true, 2},
        {"disabled", "4", true, 4},      {"missing", nullptr, false, 0},
        {"garbage", "demand", false, 0}, {"toolarge", "44", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases)
        if (c.contents) zvtest::WriteFile(root.path() / "services" / c.name, c.contents);
    for (const Case& c : cases) {
        // 99 is no start type, so finding it afterwards proves that a failed query leaves the
        // output alone.
        uint32_t startType = 99;
        EXPECT_EQ(platform::machine::QueryServiceStartType(c.name, &startType), c.found) << c.name;
        EXPECT_EQ(startType, c.found ? c.startType : 99u) << c.name;
    }
}

TEST(Services, NamesThatLeaveTheFolderAreRefused) {
    zvtest::ScopedMachineRoot root;
    // "2" is a valid start type, so the contents give no reason to refuse "../outside".
    zvtest::WriteFile(root.path() / "outside", "2");
    uint32_t startType = 0;
    for (const char* name : {"../outside", "", "..", "a/b"})
        EXPECT_FALSE(platform::machine::QueryServiceStartType(name, &startType)) << name;
}

}  // namespace
