/*
 * Feeds one shared configuration text through parsing, planning and replying, and checks the
 * results against literal values. Each test parses its own copy, so none depends on another.
 * Refused configurations and request bodies are covered too, the former together with the message
 * they produce.
 */
#include "patch_config.h"

#include <gtest/gtest.h>

namespace {

// The steps overlap on purpose: request 2 is covered by two statuses, and 5 and 6 also fall under
// the open range "4-". The "&" in the setup manifest shows up escaped in the expected reply.
constexpr char kConfig[] = R"({
  "products": {"KVSR": {"setup_build": 2500, "setup_manifest": "http://h/s.mfil?a=1&b=2",
                        "agent_build": 3100, "agent_manifest": "http://h/a.mfil", "region": "CN"}},
  "requests": [{"numbers": "1-3", "status": 500}, {"numbers": "2", "status": 404},
               {"numbers": "4-", "delay_ms": 20}, {"numbers": "5", "drop": true},
               {"numbers": "6", "body": "not xml"}]
})";

// Request 5 gets the 20 ms delay from "4-" and the drop from its own step, while its status stays
// at the default 200. Request 3 falls back to 500 because the 404 covers only number 2.
TEST(PatchConfig, StepsMergeByRequestNumber) {
    services::PatchConfig config;
    std::string error;
    ASSERT_TRUE(services::ParsePatchConfig(kConfig, &config, &error)) << error;
    struct Case {
        uint64_t number;
        int status;
        uint64_t delayMs;
        bool drop;
        bool hasBody;
    } cases[] = {
        {1, 500, 0, false, false}, {2, 404, 0, false, false}, {3, 500, 0, false, false},
        {4, 200, 20, false, false}, {5, 200, 20, true, false}, {6, 200, 20, false, true},
    };
    for (const Case& c : cases) {
        services::PatchPlan plan = services::PlanForRequest(config, c.number);
        EXPECT_EQ(plan.status, c.status) << c.number;
        EXPECT_EQ(plan.delayMs, c.delayMs) << c.number;
        EXPECT_EQ(plan.drop, c.drop) << c.number;
        EXPECT_EQ(plan.hasBody, c.hasBody) << c.number;
    }
}

// "3-1" runs backwards, "0" is below the first request number 1, and 42 is outside 100 to 599.
TEST(PatchConfig, BadConfigurationsNameTheirFault) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[1]", "not a JSON object"},
        {R"({"products": []})", "\"products\" must be an object"},
        {R"({"requests": [{"numbers": "3-1"}]})", "bad numbers"},
        {R"({"requests": [{"numbers": "0"}]})", "bad numbers"},
        {R"({"requests": [{"status": 42}]})", "bad status"},
    };
    for (const Case& c : cases) {
        services::PatchConfig config;
        std::string error;
        EXPECT_FALSE(services::ParsePatchConfig(c.text, &config, &error)) << c.text;
        // Looks for a part of the message, as the full text also carries details such as the step
        // number.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

// Both "Agnt" records come before the product record here, yet are answered from KVSR, and the
// reply keeps the order of the query.
TEST(PatchConfig, TheReplyAnswersTheAskedRecordsOfTheNamedProduct) {
    services::PatchConfig config;
    std::string error;
    ASSERT_TRUE(services::ParsePatchConfig(kConfig, &config, &error));
    services::PatchRecords records;
    ASSERT_TRUE(services::ParsePatchRequest(
        R"(<version program="CLNT"><record program="Agnt" component="cdn" version="1" />)"
        R"(<record program="Agnt" component="Win" version="1" />)"
        R"(<record program="KVSR" component="Win" version="1" /></version>)",
        &records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(services::BuildPatchReply(config, records),
              R"(<?xml version="1.0" encoding="UTF-8"?><version program="CLNT">)"
              R"(<record program="Agnt" component="cdn">CN</record>)"
              R"(<record program="Agnt" component="Win">CN;;;;3100;http://h/a.mfil</record>)"
              R"(<record program="KVSR" component="Win">http://h/s.mfil?a=1&amp;b=2;CN;;2500</record>)"
              R"(</version>)");
    // No configured product is named, so the "Agnt" record goes unanswered as well.
    records = {{"Agnt", "Win"}, {"XXXX", "Win"}};
    EXPECT_EQ(services::BuildPatchReply(config, records),
              R"(<?xml version="1.0" encoding="UTF-8"?><version program="CLNT"></version>)");
    // Well-formed XML, but without a version element it is not a query.
    EXPECT_FALSE(services::ParsePatchRequest("<record/>", &records));
    EXPECT_FALSE(services::ParsePatchRequest("not xml", &records));
}

}  // namespace
