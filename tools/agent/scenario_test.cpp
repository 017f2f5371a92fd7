/*
 * Feeds scenario texts to ParseScenario, once a valid one whose fault rules are then tried against
 * requests, and once a table of wrong ones. The wrong texts are judged by a fragment of their
 * message, so the wording around the member's name may change freely.
 */
#include "scenario.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(AgentScenario, FaultRulesCountTheirOwnRequests) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"port": 0, "faults": [
        {"path": "/install/*", "requests": "2-3", "status": 500},
        {"method": "GET", "path": "/game", "requests": "4-", "drop": true},
        {"path": "/agent", "error": 2101, "error_details": {"k": "v"}, "error_message": "m"}]})",
                              &scenario, &error))
        << error;
    ASSERT_EQ(scenario.faults.size(), 3u);
    const FaultRule& install = scenario.faults[0];
    EXPECT_EQ(install.first, 2u);
    EXPECT_EQ(install.last, 3u);
    EXPECT_TRUE(install.Matches("POST", "/install/halvane/1"));
    // One character short of the prefix "/install/", whose slash counts.
    EXPECT_FALSE(install.Matches("POST", "/install"));
    EXPECT_TRUE(scenario.faults[1].Matches("GET", "/game"));
    EXPECT_FALSE(scenario.faults[1].Matches("POST", "/game"));
    // Without a star the path must be equal, so a longer one does not match.
    EXPECT_FALSE(scenario.faults[1].Matches("GET", "/game/halvane"));
    // "4-" has no upper end and leaves the default in place.
    EXPECT_EQ(scenario.faults[1].last, UINT64_MAX);
    EXPECT_EQ(scenario.faults[2].errorDetails.at("k"), "v");
}

// The cases cover a number over its limit, a wrong kind, a fraction, a path without its slash, a
// reversed range and a count from 0.
TEST(AgentScenario, MistakesNameTheirMember) {
    struct Case {
        const char* text;
        const char* named;
    } cases[] = {
        {"[]", "not a JSON object"},
        {R"({"port": 70000})", "\"port\""},
        {R"({"port": "1"})", "\"port\""},
        {R"({"idle_exit_seconds": 1.5})", "\"idle_exit_seconds\""},
        {R"({"faults": [{"path": "x"}]})", "faults[0]"},
        {R"({"faults": [{"path": "/x", "requests": "3-2"}]})", "\"requests\""},
        {R"({"faults": [{"path": "/x", "requests": "0"}]})", "\"requests\""},
        {R"({"faults": [{"path": "/x", "status": 42}]})", "\"status\""},
        {R"({"products": {"halvane": 1}})", "\"halvane\""},
        {R"({"languages": ["zhCN", 1]})", "\"languages\""},
    };
    for (const Case& c : cases) {
        Scenario scenario;
        std::string error;
        // A new Scenario and error text for each case keep one case's message from satisfying the
        // next.
        EXPECT_FALSE(ParseScenario(c.text, &scenario, &error)) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << ": " << error;
    }
}

}  // namespace
}  // namespace agent
