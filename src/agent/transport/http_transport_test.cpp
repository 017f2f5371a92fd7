/*
 * Sends requests with SendAgentHttpRequest to a scripted HTTP peer and checks both ends: the
 * result and response the caller gets, and the raw text that reached the peer. A test queues
 * replies with Push, sends, then reads what arrived through Requests(), which keeps counting over
 * the whole test. With nothing queued the peer still gives an answer, which several tests rely on.
 * The exchange limits live outside the request, so a test that shortens them has to put them back.
 * The last two tests call FormatAgentUrl and CurlWriteCallback directly, with no peer.
 */
#include "agent/transport/http_transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/machine_root_support.h"
#include "support/scripted_http_peer_support.h"

namespace Agent {
namespace {

class HttpTransportTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on to use a peer
    // that did not start.
    void SetUp() override { ASSERT_TRUE(peer_.ok()); }

    AgentRequest Request(const char* method, const char* path, std::string body = {}) {
        AgentRequest request;
        request.method = method;
        request.path = path;
        request.host = peer_.address();
        request.port = peer_.port();
        // pid is given first on purpose: the name order seen at the peer must not come from the
        // order written here.
        request.headers = {{"pid", "4242"}, {"Authorization", "0123abcd"}};
        request.body = std::move(body);
        return request;
    }

    // The header lines of one received request, without the request line.
    static std::vector<std::string> HeaderLines(const std::string& received) {
        std::vector<std::string> lines;
        // The last header's own line end is also the start of the blank line, so the loop stops
        // without adding an empty line. For "GET / HTTP/1.1\r\nA: b\r\n\r\n" end is 20; the only
        // pass finds next at 20 and moves start to 22.
        size_t end = received.find("\r\n\r\n");
        size_t start = received.find("\r\n") + 2;
        while (start < end) {
            size_t next = received.find("\r\n", start);
            lines.push_back(received.substr(start, next - start));
            start = next + 2;
        }
        return lines;
    }

    static std::string Body(const std::string& received) {
        return received.substr(received.find("\r\n\r\n") + 4);
    }

    zvtest::ScriptedHttpPeer peer_;
};

TEST_F(HttpTransportTest, HeadersInNameOrderAndContentTypeOnlyWithABody) {
    AgentRequest get = Request("GET", "/game/halvane");
    AgentResponse response;
    ASSERT_EQ(SendAgentHttpRequest(get, response), 0);
    // The explicit length keeps the NUL inside the body: all 10 bytes count, where a plain C
    // string would end after the first 5.
    AgentRequest post = Request("POST", "/install", std::string("{\"a\":\0\"b\"}", 10));
    ASSERT_EQ(SendAgentHttpRequest(post, response), 0);

    std::vector<std::string> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /game/halvane HTTP/1.1");
    std::vector<std::string> lines = HeaderLines(requests[0]);
    // Gives the line's index, or lines.size() when it is missing, so "less than size" below means
    // present. It holds lines by reference and therefore works on the second request too once
    // lines is reassigned.
    auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("Authorization: 0123abcd"), at("pid: 4242"));
    // The order check above would also pass with pid missing, since its index would then be the
    // largest; this rules that out.
    EXPECT_LT(at("pid: 4242"), static_cast<long>(lines.size()));
    EXPECT_LT(at("User-Agent: velmora-agent/1.0"), static_cast<long>(lines.size()));
    // rfind with position 0 can match only at the start of the line, so the result is 0 just for a
    // line that begins with the prefix.
    for (const std::string& line : lines) EXPECT_NE(line.rfind("Content-Type", 0), 0u) << line;

    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "POST /install HTTP/1.1");
    lines = HeaderLines(requests[1]);
    EXPECT_LT(at("pid: 4242"), at("Content-Type: text/plain"));
    EXPECT_LT(at("Content-Type: text/plain"), static_cast<long>(lines.size()));
    EXPECT_EQ(Body(requests[1]), post.body);
}

TEST_F(HttpTransportTest, AnyStatusIsACompletedExchange) {
    peer_.Push(500, "{\"error\": 2101}");
    peer_.Push(302, "", "Location: http://127.0.0.2:1/elsewhere\r\n");
    AgentRequest request = Request("GET", "/agent");
    AgentResponse response;
    EXPECT_EQ(SendAgentHttpRequest(request, response), 0);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "{\"error\": 2101}");
    // The redirect is an answer like any other, never followed.
    response = {};
    EXPECT_EQ(SendAgentHttpRequest(request, response), 0);
    EXPECT_EQ(response.status, 302);
    // One request per send: following the redirect would leave the caller with something other
    // than the 302.
    EXPECT_EQ(peer_.Requests().size(), 2u);
}

TEST_F(HttpTransportTest, AFailedTransferIsTriedThreeTimesInAll) {
    zvtest::ScriptedHttpPeer::Reply drop;
    drop.drop = true;
    peer_.Push(drop);
    peer_.Push(drop);
    peer_.Push(201, "{\"form\": {}}");
    AgentRequest request = Request("POST", "/install", "{}");
    AgentResponse response;
    EXPECT_EQ(SendAgentHttpRequest(request, response), 0);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "{\"form\": {}}");
    EXPECT_EQ(peer_.Requests().size(), 3u);

    // One more drop than the tries allowed: three are used, giving 3 + 3 = 6 requests, and a
    // fourth try would make the count 7.
    for (int i = 0; i < 4; ++i) peer_.Push(drop);
    EXPECT_NE(SendAgentHttpRequest(request, response), 0);
    EXPECT_EQ(peer_.Requests().size(), 6u);
}

TEST_F(HttpTransportTest, NeverThroughAProxy) {
    // libcurl reads these variables by itself unless told not to, so a transfer that honoured them
    // would go to port 9 and not reach the peer.
    zvtest::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
    zvtest::ScopedEnv allProxy("ALL_PROXY", "http://127.0.0.1:9");
    AgentRequest request = Request("GET", "/agent");
    AgentResponse response;
    EXPECT_EQ(SendAgentHttpRequest(request, response), 0);
    EXPECT_EQ(response.status, 200);
}

TEST_F(HttpTransportTest, UnsafePathsHeadersAndHostsAreNeverSent) {
    struct Case {
        const char* path;
        const char* host;
        const char* token;
    } cases[] = {
        {"@evil.example/x", nullptr, "t"},
        {"install/1", nullptr, "t"},
        {"/install\\1", nullptr, "t"},
        {"/install/1\r\nX: y", nullptr, "t"},
        {"/install/\x7f", nullptr, "t"},
        {"/agent", "10.0.0.1", "t"},
        {"/agent", "", "t"},
        {"/agent", nullptr, "t\r\nX-Injected: 1"},
    };
    for (const Case& c : cases) {
        AgentRequest request = Request("GET", c.path);
        if (c.host) request.host = c.host;
        request.headers["Authorization"] = c.token;
        AgentResponse response;
        EXPECT_NE(SendAgentHttpRequest(request, response), 0) << c.path;
    }
    // The results alone could also come from failed transfers; an empty list shows that nothing
    // was put on the wire.
    EXPECT_TRUE(peer_.Requests().empty());
}

TEST_F(HttpTransportTest, RepliesUpToTheCapAndNoFurther) {
    peer_.Push(200, std::string(kMaxAgentReplyBytes, 'x'));
    peer_.Push(200, std::string(kMaxAgentReplyBytes + 1, 'x'));
    AgentRequest request = Request("GET", "/game");
    AgentResponse response;
    EXPECT_EQ(SendAgentHttpRequest(request, response), 0);
    EXPECT_EQ(response.body.size(), kMaxAgentReplyBytes);
    // libcurl gives this code when the write callback takes fewer bytes than offered, so the
    // refusal comes from the cap and not from the connection.
    EXPECT_EQ(SendAgentHttpRequest(request, response), CURLE_WRITE_ERROR);
    // Refused at once, not tried again.
    EXPECT_EQ(peer_.Requests().size(), 2u);
}

TEST_F(HttpTransportTest, AStalledAgentTimesOut) {
    AgentExchangeLimits saved = GetAgentExchangeLimits();
    SetAgentExchangeLimits({500, 1000, 300});
    zvtest::ScriptedHttpPeer::Reply stall;
    stall.stall = true;
    peer_.Push(stall);
    AgentRequest request = Request("GET", "/agent");
    AgentResponse response;
    // EXPECT, not ASSERT, so that a failure still reaches the line that restores the limits.
    EXPECT_EQ(SendAgentHttpRequest(request, response), CURLE_OPERATION_TIMEDOUT);
    SetAgentExchangeLimits(saved);
}

// A stopping caller (the goodbye, a request in flight at a quit) waits for a hung agent about
// a second, not for the exchange's idle limit, and tries no more; a live agent still answers.
TEST_F(HttpTransportTest, AStopEndsTheWaitForAReplyThatNeverBegins) {
    // Status stays 0 where no reply came. At 0 ms the stop is already set when the exchange
    // starts; at 700 ms it comes up while the wait is under way.
    struct Case {
        const char* name;
        int stopAfterMs;
        bool stall;
        int result;
        int32_t status;
    } cases[] = {
        {"stopped from the start, hung agent", 0, true, CURLE_ABORTED_BY_CALLBACK, 0},
        {"stopped during the wait, hung agent", 700, true, CURLE_ABORTED_BY_CALLBACK, 0},
        {"stopped from the start, live agent", 0, false, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own peer, so the request count below belongs to that case alone and a
        // stalled reply cannot affect the next one.
        zvtest::ScriptedHttpPeer peer;
        ASSERT_TRUE(peer.ok());
        zvtest::ScriptedHttpPeer::Reply reply;
        reply.stall = c.stall;
        peer.Push(reply);
        AgentRequest request = Request("DELETE", "/agent");
        request.host = peer.address();
        request.port = peer.port();
        const auto start = std::chrono::steady_clock::now();
        // The stop depends on the clock, so no second thread is needed. The captured locals
        // outlive the request's use within this pass.
        request.stopped = [&] {
            return std::chrono::steady_clock::now() - start >=
                   std::chrono::milliseconds(c.stopAfterMs);
        };
        AgentResponse response;
        EXPECT_EQ(SendAgentHttpRequest(request, response), c.result);
        EXPECT_EQ(response.status, c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(c.stopAfterMs + 2500));
        // An exchange ended by a stop is not tried again, unlike a dropped one.
        EXPECT_EQ(peer.Requests().size(), 1u);
    }
}

TEST(FormatAgentUrl, MadeOnceAndKept) {
    AgentRequest request;
    request.path = "/game/halvane";
    // The bare path must not be kept, or the call after the host is set would return it again.
    EXPECT_EQ(FormatAgentUrl(request), "/game/halvane");
    request.host = "127.0.0.1";
    request.port = 1120;
    EXPECT_EQ(FormatAgentUrl(request), "http://127.0.0.1:1120/game/halvane");
    request.port = 1;
    EXPECT_EQ(FormatAgentUrl(request), "http://127.0.0.1:1120/game/halvane");
}

TEST(CurlWriteCallback, AppendsAndRefusesPastTheCap) {
    std::string body = "ab";
    char data[] = "cdef";
    EXPECT_EQ(CurlWriteCallback(data, 2, 2, &body), 4u);
    EXPECT_EQ(body, "abcdef");
    // The product wraps to SIZE_MAX - 3, and adding the 6 bytes already held would wrap again to
    // 2, which looks small. The cap check has to refuse before either sum is relied on.
    EXPECT_EQ(CurlWriteCallback(data, SIZE_MAX / 2, 4, &body), 0u);
    body.assign(kMaxAgentReplyBytes - 1, 'x');
    EXPECT_EQ(CurlWriteCallback(data, 1, 1, &body), 1u);
    EXPECT_EQ(CurlWriteCallback(data, 1, 1, &body), 0u);
    EXPECT_EQ(body.size(), kMaxAgentReplyBytes);
}

}  // namespace
}  // namespace Agent
