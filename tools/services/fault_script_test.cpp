/*
 * Pins down the rule language from the outside: texts go in through AddRule or AddRules, and the
 * plans or error messages that come out are compared. No server is needed, because PlanFor takes
 * the request number as an argument and can be asked about any request in any order.
 */
#include "fault_script.h"

#include <gtest/gtest.h>

namespace services {
namespace {

TEST(FaultScript, RulesApplyToTheirPathAndRequestNumbers) {
    // The text mixes a comment line, a trailing comment with a carriage return and an empty line,
    // all of which must vanish without disturbing the rules around them.
    FaultScript script;
    std::string error;
    ASSERT_TRUE(
        script.AddRules("# comment\n"
                        "/a.bin 1 delay 1500\n"
                        "/a.bin 2-3 status 500   # trailing comment\r\n"
                        "\n"
                        "/b.bin 2- close-after 100\n"
                        "* * ignore-range\n",
                        &error))
        << error;
    EXPECT_EQ(script.PlanFor("/a.bin", 1).delayMs, 1500u);
    // Status 0 stands for no status rule; requests 1 and 4 lie just outside the span 2-3.
    EXPECT_EQ(script.PlanFor("/a.bin", 1).status, 0);
    EXPECT_EQ(script.PlanFor("/a.bin", 3).status, 500);
    EXPECT_EQ(script.PlanFor("/a.bin", 4).status, 0);
    EXPECT_FALSE(script.PlanFor("/b.bin", 1).closeAfter);
    // The open span "2-" has no upper end, so request 99 still falls into it.
    EXPECT_TRUE(script.PlanFor("/b.bin", 99).closeAfter);
    EXPECT_EQ(script.PlanFor("/b.bin", 99).cutAt, 100u);
    EXPECT_TRUE(script.PlanFor("/other", 7).ignoreRange);

    // Added after the first queries: a script can grow, and the next plan takes the new rule in.
    ASSERT_TRUE(script.AddRule("* * die-after 1048576", &error)) << error;
    EXPECT_TRUE(script.PlanFor("/a.bin", 1).dieAfter);
    EXPECT_EQ(script.PlanFor("/a.bin", 1).dieAt, 1048576u);
}

TEST(FaultScript, ALaterCutRuleReplacesAnEarlierOne) {
    FaultScript script;
    std::string error;
    ASSERT_TRUE(script.AddRule("/f * close-after 10", &error));
    ASSERT_TRUE(script.AddRule("/f * reset-after 20", &error));
    FaultPlan plan = script.PlanFor("/f", 1);
    // Both rules match, so the flag set by the first must be cleared again, not just joined by the
    // second.
    EXPECT_FALSE(plan.closeAfter);
    EXPECT_TRUE(plan.resetAfter);
    EXPECT_EQ(plan.cutAt, 20u);
}

TEST(FaultScript, MalformedRulesAreRefusedWithAReason) {
    const char* bad[] = {
        "/f",                   // too short
        "f * delay 1",          // relative path
        "/f 0 delay 1",         // request numbers start at 1
        "/f 3-2 delay 1",       // empty span
        "/f * delay",           // missing argument
        "/f * delay soon",      // not a number
        "/f * status 42",       // not a status
        "/f * stall-after 10",  // needs two numbers
        "/f * explode",         // unknown action
        "/f * chunked yes",     // takes no argument
    };
    for (const char* rule : bad) {
        // A fresh script and an empty message for each rule, so no text from an earlier failure
        // can satisfy the check.
        FaultScript script;
        std::string error;
        EXPECT_FALSE(script.AddRule(rule, &error)) << rule;
        EXPECT_FALSE(error.empty()) << rule;
    }
    FaultScript script;
    std::string error;
    // The first line is valid, so the prefix proves that the message names the failing line,
    // counted from 1.
    EXPECT_FALSE(script.AddRules("/f * delay 1\n/f * nonsense\n", &error));
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
}

}  // namespace
}  // namespace services
