/*
 * Checks how reply bodies become a document and name list, then the member helpers and the two uid
 * tests. Bodies are raw JSON texts, and the helpers work on objects read by the same JSON reader
 * that the code under test uses.
 */
#include "agent/connection/reply_helpers.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace Agent {
namespace {

// An empty body counts as parsed, while "[]" does not because its top level is an array. "b" is
// listed before "a", which shows that names keep document order and are not sorted.
TEST(ParseAgentResponseDocument, BodiesAndTheNameList) {
    struct Case {
        const char* body;
        bool parses;
        std::vector<std::string> names;
    } cases[] = {
        {"", true, {}},
        {R"({"b": 1, "a": {"link": "/x"}})", true, {"b", "a"}},
        {"[]", false, {}},
        {"not json", false, {}},
        {R"({"a": )", false, {}},
    };
    for (const Case& c : cases) {
        ParsedData data;
        // A leftover name from an earlier reply must disappear in every row, including those that
        // fail to parse.
        data.names = {"stale"};
        AgentResponse response;
        response.body = c.body;
        EXPECT_EQ(ParseAgentResponseDocument(response, data), c.parses) << c.body;
        EXPECT_EQ(data.names, c.names) << c.body;
        if (!c.parses) {
            EXPECT_TRUE(data.document.Empty());
        }
    }
}

TEST(ReplyHelpers, LinkBoolMemberAndFirstMember) {
    json::Object object;
    json::Reader::Read(
        R"({"halvane": {"link": "/game/halvane"}, "x": {"link": 3}, "y": "z", "w": {}})", object);
    std::string link = "old";
    EXPECT_TRUE(GetJsonLink(object, "halvane", link));
    EXPECT_EQ(link, "/game/halvane");
    EXPECT_FALSE(GetJsonLink(object, "x", link));
    EXPECT_FALSE(GetJsonLink(object, "y", link));
    EXPECT_FALSE(GetJsonLink(object, "w", link));
    EXPECT_FALSE(GetJsonLink(object, "none", link));
    // The four failed lookups (a number as link, a text instead of an object, an object without
    // link, an absent member) left the earlier result alone.
    EXPECT_EQ(link, "/game/halvane");

    ParsedData data;
    SetJsonBoolMember(data, "opt_in_feedback", true);
    // The second call must change the value to false and still leave a single entry in the name
    // list.
    SetJsonBoolMember(data, "opt_in_feedback", false);
    EXPECT_EQ(data.names, (std::vector<std::string>{"opt_in_feedback"}));
    EXPECT_FALSE(data.document["opt_in_feedback"].AsBoolean().Value());

    std::pair<std::string, std::string> first;
    json::Object operations;
    json::Reader::Read(R"({"install": "/install/halvane/1", "x": 1})", operations);
    EXPECT_TRUE(GetFirstJsonMember(operations, first));
    EXPECT_EQ(first, (std::pair<std::string, std::string>{"install", "/install/halvane/1"}));
    // The assignment inside the call empties operations before the read, so "install" from the
    // previous text cannot remain as the first member.
    json::Reader::Read(R"({"n": 1, "install": "/i"})", operations = json::Object());
    EXPECT_FALSE(GetFirstJsonMember(operations, first));
    EXPECT_FALSE(GetFirstJsonMember(json::Object(), first));
}

TEST(ReplyHelpers, LauncherAndUnreportedUids) {
    EXPECT_TRUE(IsLauncherUid("halvane"));
    // The launcher test is exact about letter case, unlike the unreported test below, which
    // accepts "Client".
    EXPECT_FALSE(IsLauncherUid("Halvane"));
    EXPECT_FALSE(IsLauncherUid("client"));
    EXPECT_TRUE(IsUnreportedUid("halvane"));
    EXPECT_TRUE(IsUnreportedUid("client"));
    EXPECT_TRUE(IsUnreportedUid("Client"));
    EXPECT_FALSE(IsUnreportedUid("kvcn"));
}

}  // namespace
}  // namespace Agent
