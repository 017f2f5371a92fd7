/*
 * Sends each name through ParseBranchName and the resulting code through BranchSwitch, so one row
 * checks both steps and the retail fallback.
 */
#include "agent/connection/branch.h"

#include <gtest/gtest.h>

namespace Agent {
namespace {

TEST(ParseBranchName, NamesAndTheirSwitches) {
    struct Case {
        const char* name;
        int32_t code;
        const char* flag;
    } cases[] = {
        {"beta", 3, "\n--switcherbeta"}, {"BETA", 3, "\n--switcherbeta"},
        {"ptr", 4, "\n--switcherptr"},   {"Ptr", 4, "\n--switcherptr"},
        {"default", 1, ""},              {"Default", 1, ""},
        {"retail", 2, "\n--switcherretail"}, {"", 2, "\n--switcherretail"},
        {"betax", 2, "\n--switcherretail"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseBranchName(c.name), c.code) << c.name;
        EXPECT_STREQ(BranchSwitch(ParseBranchName(c.name)), c.flag) << c.name;
    }
    // 0 is not a BranchCode value, and ParseBranchName does not return it; it reaches the default
    // case and gets the retail switch.
    EXPECT_STREQ(BranchSwitch(0), "\n--switcherretail");
}

}  // namespace
}  // namespace Agent
