/*
 * Drives Versioner against local HTTP servers and checks its four outputs, the exception code, the
 * number of posts, the reported errors and the log. Most tests go through the fixture's
 * GetVersions, which makes a new Versioner for each query and turns an exception into its code;
 * the quit tests build their own, because they need a quit check and the attempt count. Outputs
 * start with recognisable values, so a test can tell an output that was left alone from one that
 * was filled.
 */
#include "bootstrapper/versioner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "bootstrapper/exceptions.h"
#include "bootstrapper/locator.h"
#include "support/download_server_support.h"
#include "support/log_capture_support.h"
#include "support/scripted_http_peer_support.h"
#include "support/setup_events_fake.h"
#include "url/download_callback.h"

namespace {

// The exact body expected in the post, with the three records in the order RequestVersions lists
// them.
constexpr char kQuery[] =
    R"(<version program="CLNT"><record program="Agnt" component="cdn" version="1" />)"
    R"(<record program="Agnt" component="Win" version="1" />)"
    R"(<record program="KVSR" component="Win" version="1" /></version>)";

// The setup address contains an ampersand, which has to pass through the XML reply and come out
// whole.
constexpr char kProducts[] = R"("products": {"KVSR": {
    "setup_build": 2500, "setup_manifest": "http://127.0.0.1:1/setup.mfil?a=1&b=2",
    "agent_build": 3100, "agent_manifest": "http://127.0.0.1:1/agent.mfil", "region": "CN"}})";

// Empty elements hold the positions: the agent list has 3100 at index 4 and its address at 5, the
// setup list its address at 0 and 2500 at 3.
constexpr char kReply[] =
    R"(<version program="CLNT"><record program="Agnt" component="cdn">CN</record>)"
    R"(<record program="Agnt" component="Win">CN;;;;3100;http://127.0.0.1:1/agent.mfil</record>)"
    R"(<record program="KVSR" component="Win">http://127.0.0.1:1/setup.mfil;CN;;2500</record>)"
    R"(</version>)";

// Values that no reply in these tests carries.
struct Outputs {
    std::string setupUrl = "unset";
    int32_t setupBuild = -7;
    std::string agentUrl = "unset";
    int32_t agentBuild = -7;
};

// The fixture is built anew for each test, so recorded events and log lines start empty; within
// one test they add up unless cleared.
class VersionerTest : public ::testing::Test {
  protected:
    // Runs the query; the code of the exception it threw, 0 for none.
    int32_t GetVersions(const std::string& url, Outputs* out, uint32_t timeoutMs = 5000) {
        locator_.SetPatchUrl(url);
        Bootstrapper::Versioner versioner(locator_, timeoutMs);
        try {
            versioner.GetVersions(&out->setupUrl, &out->setupBuild, &out->agentUrl,
                                  &out->agentBuild);
        } catch (const Bootstrapper::BootstrapperException& e) {
            // Saved on both ways out, because the Versioner is gone once this returns.
            lastCode_ = versioner.lastCompletionCode();
            return e.code;
        }
        lastCode_ = versioner.lastCompletionCode();
        return 0;
    }

    std::vector<zvtest::FakeSetupEvents::Call> Errors() const {
        return events_.Calls("ReportErrorString");
    }

    zvtest::FakeSetupEvents events_;
    zvtest::ScopedLogCapture log_;
    Bootstrapper::Locator locator_;
    uint32_t lastCode_ = 0;
};

TEST_F(VersionerTest, OnePostFillsTheFourOutputs) {
    zvtest::LoopbackPatchService service(ZV_PATCH_SERVICE, std::string("{") + kProducts + "}");
    ASSERT_TRUE(service.ok());
    std::string url = service.BaseUrl() + "/patch";
    Outputs out;
    ASSERT_EQ(GetVersions(url, &out), 0);
    EXPECT_EQ(out.setupUrl, "http://127.0.0.1:1/setup.mfil?a=1&b=2");
    EXPECT_EQ(out.setupBuild, 2500);
    EXPECT_EQ(out.agentUrl, "http://127.0.0.1:1/agent.mfil");
    EXPECT_EQ(out.agentBuild, 3100);

    std::vector<zvtest::LoggedRequest> requests = service.Requests();
    // An answered first attempt must not be followed by another.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/patch");
    EXPECT_EQ(requests[0].body, kQuery);
    EXPECT_EQ(requests[0].headers["content-type"], "text/html");
    EXPECT_EQ(requests[0].headers["content-length"], std::to_string(std::strlen(kQuery)));
    EXPECT_TRUE(Errors().empty());

    // The status in this line is the completion code, where 0 means done, and not the HTTP status.
    EXPECT_TRUE(log_.Has(1, "Post to patch service succeeded after 1 attempts. url=" + url +
                                " status=0"));
    EXPECT_TRUE(log_.Has(1, std::string("Version query post data: ") + kQuery));
    std::vector<std::string> debug = log_.Messages(1);
    ASSERT_FALSE(debug.empty());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // response is the last line that Query logs at this level.
    EXPECT_EQ(debug.back().rfind("Version query response: <?xml", 0), 0u) << debug.back();
}

TEST_F(VersionerTest, FailedAttemptsAreRetriedUntilOneIsAnswered) {
    // The first post gets a 500 and the second a dropped connection, so the third is the one
    // answered.
    zvtest::LoopbackPatchService service(
        ZV_PATCH_SERVICE, std::string("{") + kProducts +
                              R"(, "requests": [{"numbers": "1", "status": 500},)"
                              R"( {"numbers": "2", "drop": true}]})");
    ASSERT_TRUE(service.ok());
    Outputs out;
    ASSERT_EQ(GetVersions(service.BaseUrl() + "/patch", &out), 0);
    EXPECT_EQ(out.setupBuild, 2500);
    EXPECT_EQ(service.Requests().size(), 3u);
    EXPECT_TRUE(Errors().empty()) << "an answered query reports nothing";
}

TEST_F(VersionerTest, FailuresAndTheirEvents) {
    // These rules name no request numbers, so every attempt meets the same failure.
    zvtest::LoopbackPatchService notFound(ZV_PATCH_SERVICE, R"({"requests": [{"status": 404}]})");
    zvtest::LoopbackPatchService slow(ZV_PATCH_SERVICE, R"({"requests": [{"delay_ms": 400}]})");
    ASSERT_TRUE(notFound.ok() && slow.ok());
    // Nothing listens on this port, so the connection fails before any HTTP status exists.
    std::string refused = "http://127.0.0.1:" + std::to_string(zvtest::ClosedLoopbackPort()) + "/patch";

    Outputs out;
    EXPECT_EQ(GetVersions(notFound.BaseUrl() + "/patch", &out), 41);
    // A 404 is retried like other failures, up to kMaxAttempts, and the exception comes only after
    // the tenth.
    EXPECT_EQ(notFound.Requests().size(), 10u);
    ASSERT_EQ(Errors().size(), 1u);
    // The ten failed attempts give a single report, with its arguments in the order Query passes
    // them.
    EXPECT_EQ(Errors()[0].args, (std::vector<std::string>{"2", "http_patch_status_404",
                                                          notFound.BaseUrl() + "/patch"}));
    // Without this the next count would include the report above.
    events_.Clear();

    // The server waits 400 ms and each attempt allows 100 ms, so all ten time out.
    EXPECT_EQ(GetVersions(slow.BaseUrl() + "/patch", &out, 100), 40);
    EXPECT_EQ(lastCode_, Zelvarn::URL::kDownloadTimedOut);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].args[1], "http_patch_status_-1");
    EXPECT_TRUE(log_.Has(1, "Post to patch service failed after 10 attempts. url=" +
                                slow.BaseUrl() + "/patch status=2"));
    events_.Clear();

    EXPECT_EQ(GetVersions(refused, &out), 40);
    ASSERT_EQ(Errors().size(), 1u);
    // The status stayed 0, so the name ends in the completion code. The code is read back instead
    // of being fixed, as a refused connection may be reported in more than one way.
    EXPECT_EQ(Errors()[0].args[1], "http_patch_error_" + std::to_string(lastCode_));
    EXPECT_EQ(Errors()[0].args[2], refused);

    // All three queries were given the same outputs, and none of them wrote to it.
    EXPECT_EQ(out.setupUrl, "unset");
    EXPECT_EQ(out.agentBuild, -7);
}

// A setup that is quitting makes no further attempt and shows no error for the query.
TEST_F(VersionerTest, AQuitEndsTheAttempts) {
    locator_.SetPatchUrl("http://127.0.0.1:" + std::to_string(zvtest::ClosedLoopbackPort()) +
                         "/patch");
    // With 0 the very first question is answered true and no attempt is made. With 1 the question
    // before the first attempt is answered false, and later ones true, so exactly one attempt
    // runs.
    for (int quitAfter : {0, 1}) {
        SCOPED_TRACE(quitAfter);
        Bootstrapper::Versioner versioner(locator_, 100);
        int asked = 0;
        versioner.SetQuitCheck([&] { return asked++ >= quitAfter; });
        Outputs out;
        // An attempt that failed before the quit must not turn into exception 40.
        EXPECT_NO_THROW(versioner.GetVersions(&out.setupUrl, &out.setupBuild, &out.agentUrl,
                                              &out.agentBuild));
        EXPECT_EQ(versioner.attemptsUsed(), quitAfter);
        EXPECT_EQ(out.setupUrl, "unset");
        EXPECT_EQ(out.agentBuild, -7);
        EXPECT_TRUE(Errors().empty());
    }
}

// A patch service that accepts the post and never answers keeps a quitting setup no longer
// than about one poll, not for the attempt's time-out.
TEST_F(VersionerTest, AQuitEndsAnAttemptThatGotNoAnswer) {
    zvtest::ScriptedHttpPeer service;
    ASSERT_TRUE(service.ok());
    zvtest::ScriptedHttpPeer::Reply stall;
    // The peer takes the post and then stays silent, so only the quit check or the time-out can
    // end the attempt.
    stall.stall = true;
    service.Push(stall);
    locator_.SetPatchUrl("http://" + service.address() + ":" + std::to_string(service.port()) +
                         "/patch");
    // The time-out is far longer than the limit checked below, so a return in time can only come
    // from the quit check.
    Bootstrapper::Versioner versioner(locator_, 30000);
    const auto quitAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    versioner.SetQuitCheck([&] { return std::chrono::steady_clock::now() >= quitAt; });
    Outputs out;
    EXPECT_NO_THROW(versioner.GetVersions(&out.setupUrl, &out.setupBuild, &out.agentUrl,
                                          &out.agentBuild));
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(1));
    // The interrupted attempt counts, and no other follows it.
    EXPECT_EQ(versioner.attemptsUsed(), 1);
    EXPECT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(out.setupUrl, "unset");
    EXPECT_TRUE(Errors().empty());
}

// Each of these bodies is a completed download, so none is retried or raises an exception,
// whatever it holds. In the short lists case the agent list ends at index 4, which gives the build
// but no address, and the setup list has only index 0. The last two cases show that digits are
// read up to the first other character and that a number too large is clamped.
TEST_F(VersionerTest, AnswersWithoutTheirRecordsLeaveTheOutputs) {
    struct Case {
        const char* name;
        std::string body;
        Outputs expected;
    } cases[] = {
        {"not XML", "status: fine", {}},
        {"empty", "", {}},
        {"short lists",
         R"(<version><record program="Agnt" component="Win">CN;;;;3100</record>)"
         R"(<record program="KVSR" component="Win">http://s</record></version>)",
         {"http://s", -7, "unset", 3100}},
        {"build text", R"(<version><record program="KVSR" component="Win">u;;;2500abc</record></version>)",
         {"u", 2500, "unset", -7}},
        {"build past the range",
         R"(<version><record program="KVSR" component="Win">u;;;99999999999</record></version>)",
         {"u", 2147483647, "unset", -7}},
    };
    for (const Case& c : cases) {
        std::string body = c.body;
        std::string escaped;
        for (char ch : body) {
            // The body is placed inside a JSON string, where a bare quote or backslash would end
            // or change it.
            if (ch == '"' || ch == '\\') escaped += '\\';
            escaped += ch;
        }
        zvtest::LoopbackPatchService service(
            ZV_PATCH_SERVICE, R"({"requests": [{"body": ")" + escaped + R"("}]})");
        ASSERT_TRUE(service.ok()) << c.name;
        Outputs out;
        EXPECT_EQ(GetVersions(service.BaseUrl() + "/patch", &out), 0) << c.name;
        EXPECT_EQ(out.setupUrl, c.expected.setupUrl) << c.name;
        EXPECT_EQ(out.setupBuild, c.expected.setupBuild) << c.name;
        EXPECT_EQ(out.agentUrl, c.expected.agentUrl) << c.name;
        EXPECT_EQ(out.agentBuild, c.expected.agentBuild) << c.name;
        EXPECT_EQ(service.Requests().size(), 1u) << c.name;
    }
    // Both lines come from the short lists case: the agent address is wanted from five elements,
    // the setup build from one.
    EXPECT_TRUE(log_.Has(3, "Versioner called GetString with index out of range: 5 > 4"));
    EXPECT_TRUE(log_.Has(3, "Versioner called GetString with index out of range: 3 > 0"));
}

// nginx answers POSTs only from "return" locations, so these carry the answers.
TEST_F(VersionerTest, AgainstNginx) {
    if (!zvtest::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
    std::string reply = kReply;
    zvtest::TempDir root;
    // The reply stands between single quotes in the configuration, so its semicolons and double
    // quotes do not end the directive.
    zvtest::NginxServer nginx(root.str(),
                              "    location = /patch { default_type text/xml; return 200 '" +
                                  reply + "'; }\n"
                                  "    location = /text { return 200 'not xml at all'; }\n"
                                  "    location = /gone { return 404; }\n");
    ASSERT_TRUE(nginx.ok());

    Outputs out;
    ASSERT_EQ(GetVersions(nginx.BaseUrl() + "/patch", &out), 0);
    EXPECT_EQ(out.setupUrl, "http://127.0.0.1:1/setup.mfil");
    EXPECT_EQ(out.setupBuild, 2500);
    EXPECT_EQ(out.agentUrl, "http://127.0.0.1:1/agent.mfil");
    EXPECT_EQ(out.agentBuild, 3100);

    // A new set, as the first one is already filled and could not show that nothing was written.
    Outputs untouched;
    EXPECT_EQ(GetVersions(nginx.BaseUrl() + "/text", &untouched), 0);
    EXPECT_EQ(untouched.setupUrl, "unset");
    EXPECT_EQ(untouched.agentBuild, -7);

    // The retries against this location end in one report, named by the 404.
    EXPECT_EQ(GetVersions(nginx.BaseUrl() + "/gone", &untouched), 41);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back().args[1], "http_patch_status_404");
}

}  // namespace
