/*
 * Sends downloads to servers on the loopback address and compares the callbacks, the bodies and
 * the servers' request logs with what is expected. A test starts a server, with fault lines where
 * it needs them, sets the recorder's fields and then hands the recorder to DownloadURL; it has to
 * outlive the download. Callbacks are compared as text, such as "status 200" or "complete 0",
 * where the number after "complete" is the DownloadResult. Tests that use Download wait there for
 * the end, so they read bodies and logs only after the request is over.
 */
#include "url/download_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/dns_fake.h"
#include "support/download_recorder_support.h"
#include "support/download_server_support.h"
#include "support/scripted_http_peer_support.h"
#include "support/temp_dir.h"

namespace Zelvarn::URL {
namespace {

using namespace std::chrono_literals;
using zvtest::RecordingDownload;

// Larger than one piece of body: with pieces of at most 16,416 bytes, 200,000 bytes take 13 or
// more, so putting the pieces together is tested too.
constexpr size_t kFileSize = 200000;
constexpr size_t kBigSize = 4 << 20;

std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
        // Unsigned arithmetic wraps at 32 bits by definition. The top byte is taken because the
        // low bits of such a generator repeat after a few steps; seed 1 gives 1,103,527,590 and so
        // the first byte 65, an 'A'.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Events with the Last-Modified text left out, which differs between runs.
std::vector<std::string> Shape(const std::vector<std::string>& events) {
    std::vector<std::string> shape;
    // rfind with position 0 is a prefix test. The event keeps its place in the list, so its order
    // among the others is still compared.
    for (const std::string& e : events)
        shape.push_back(e.rfind("modified ", 0) == 0 ? "modified" : e);
    return shape;
}

std::string Joined(const std::vector<std::string>& events) {
    std::string text;
    for (const std::string& e : events) text += (text.empty() ? "" : ", ") + e;
    return text;
}

// Runs one download to its end; false when DownloadURL refused to start it.
bool Download(const std::string& url, RecordingDownload& callback) {
    // True says only that the download was started. A wait that runs out is recorded as a failure
    // with EXPECT, since ASSERT cannot be used in a function that returns a value.
    if (!DownloadURL(url.c_str(), &callback)) return false;
    EXPECT_TRUE(callback.WaitForCompletion()) << url;
    return true;
}

class DownloadFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = Pattern(kFileSize, 1);
        zvtest::WriteFile(root_ / "file.bin", file_);
        zvtest::WriteFile(root_ / "big.bin", Pattern(kBigSize, 2));
    }

    std::unique_ptr<zvtest::LoopbackDownloadServer> Loopback(std::vector<std::string> faults = {}) {
        auto server = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER,
                                                                       root_.str(), faults);
        EXPECT_TRUE(server->ok());
        return server;
    }

    zvtest::TempDir root_;
    std::string file_;
};

// The rows that the loopback server and nginx both produce give the same callbacks.
struct Row {
    const char* name;
    const char* path;
    std::function<void(RecordingDownload&)> setup;
    std::vector<std::string> events;
};

const std::string kLength = "length " + std::to_string(kFileSize);

std::vector<Row> SharedRows() {
    // An error status gives no length and no data, just start, status and the result. One "data"
    // stands for the whole run of pieces. A refused first piece still shows as "data" and ends
    // with 5, while a cancel ends with 9.
    return {
        {"200",
         "/file.bin",
         nullptr,
         {"start", "status 200", "modified", kLength, "data", "complete 0"}},
        {"206",
         "/file.bin",
         [](RecordingDownload& d) {
             // Both ends are included: 199 - 100 + 1 gives the 100 bytes of the expected length.
             d.range = {100, 199};
         },
         {"start", "status 206", "modified", "length 100", "data", "complete 0"}},
        {"400", "/status/400", nullptr, {"start", "status 400", "complete 10"}},
        {"403", "/status/403", nullptr, {"start", "status 403", "complete 6"}},
        {"404", "/missing.bin", nullptr, {"start", "status 404", "complete 3"}},
        {"500", "/status/500", nullptr, {"start", "status 500", "complete 1"}},
        {"head when no body is wanted",
         "/file.bin",
         [](RecordingDownload& d) { d.wantsBody = false; },
         {"start", "status 200", "modified", kLength, "complete 0"}},
        {"data refused",
         "/file.bin",
         [](RecordingDownload& d) { d.refuseAfter = 0; },
         {"start", "status 200", "modified", kLength, "data", "complete 5"}},
        {"cancelled mid-body",
         "/big.bin",
         [](RecordingDownload& d) { d.cancelAfter = 50000; },
         {"start", "status 200", "modified", "length " + std::to_string(kBigSize), "data",
          "complete 9"}},
    };
}

class SharedRowsTest : public DownloadFiles, public ::testing::WithParamInterface<const char*> {
  protected:
    std::unique_ptr<zvtest::HttpTestServer> Start() {
        if (std::string(GetParam()) == "nginx") {
            // GTEST_SKIP returns only from the function that uses it, so null is handed to the
            // test, which then skips itself.
            if (!zvtest::NginxServer::Available()) return nullptr;
            return std::make_unique<zvtest::NginxServer>(root_.str());
        }
        return Loopback(
            {"/status/400 * status 400", "/status/403 * status 403", "/status/500 * status 500"});
    }
};

TEST_P(SharedRowsTest, CallbackOrderAndResult) {
    std::unique_ptr<zvtest::HttpTestServer> server = Start();
    if (!server) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(server->ok());
    for (const Row& row : SharedRows()) {
        RecordingDownload download;
        if (row.setup) row.setup(download);
        // Error statuses give true here as well, because a request that was started reports them
        // through OnComplete.
        ASSERT_TRUE(Download(server->BaseUrl() + row.path, download)) << row.name;
        EXPECT_EQ(Joined(Shape(download.Events())), Joined(row.events)) << row.name;
        EXPECT_EQ(download.Completions(), 1) << row.name;
        EXPECT_EQ(download.CallsOnCallerThread(), 0) << row.name;
        EXPECT_EQ(download.BytesAfterCancel(), 0u) << row.name;
    }
}

TEST_P(SharedRowsTest, BodiesAndNotModified) {
    std::unique_ptr<zvtest::HttpTestServer> server = Start();
    if (!server) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(server->ok());

    RecordingDownload whole;
    ASSERT_TRUE(Download(server->BaseUrl() + "/file.bin", whole));
    EXPECT_TRUE(whole.Body() == file_);
    EXPECT_LE(whole.LargestPiece(), 16416u);

    RecordingDownload part;
    part.range = {100, 199};
    ASSERT_TRUE(Download(server->BaseUrl() + "/file.bin", part));
    EXPECT_TRUE(part.Body() == file_.substr(100, 100));

    std::string lastModified;
    for (const std::string& e : whole.Events()) {
        // "modified " has nine characters, so substr(9) leaves the server's own text. Sent back
        // unchanged, it gets a 304 without the test having to know the file's date.
        if (e.rfind("modified ", 0) == 0) lastModified = e.substr(9);
    }
    ASSERT_FALSE(lastModified.empty());
    RecordingDownload again;
    again.ifModifiedSince = lastModified;
    ASSERT_TRUE(Download(server->BaseUrl() + "/file.bin", again));
    EXPECT_EQ(Joined(again.Events()), "start, status 304, complete 4");
}

TEST_P(SharedRowsTest, NobodyListening) {
    RecordingDownload download;
    // The request counts as started, yet no response begins, so "start" is missing and the failed
    // connection is the one event.
    ASSERT_TRUE(Download("http://127.0.0.1:" + std::to_string(zvtest::ClosedLoopbackPort()) + "/f",
                         download));
    EXPECT_EQ(Joined(download.Events()), "complete 8");
}

INSTANTIATE_TEST_SUITE_P(Servers, SharedRowsTest, ::testing::Values("loopback", "nginx"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(DownloadFiles, FaultsOfTheLoopbackServer) {
    // Fault lines go by path, so each faulty body has a copy of the file under its own name.
    // /moved.bin needs none, as the redirect answers it.
    zvtest::WriteFile(root_ / "short.bin", file_);
    zvtest::WriteFile(root_ / "dies.bin", file_);
    zvtest::WriteFile(root_ / "stalls.bin", file_);
    zvtest::WriteFile(root_ / "late.bin", file_);
    zvtest::WriteFile(root_ / "chunked.bin", file_);
    zvtest::WriteFile(root_ / "cut-chunked.bin", file_);
    auto server = Loopback({
        "/short.bin * close-after 1000",
        // The pause lets the client read the bytes before the reset arrives.
        "/dies.bin * stall-after 1000 200",
        "/dies.bin * reset-after 1000",
        "/stalls.bin * stall-after 1000 10000",
        "/late.bin * delay 10000",
        "/moved.bin * redirect /file.bin",
        "/chunked.bin * chunked",
        "/cut-chunked.bin * chunked",
        "/cut-chunked.bin * close-after 1000",
    });
    // 300 ms is far below the 10,000 of the stall and the delay, so the time-out ends the request
    // first.
    auto shortTimeout = [](RecordingDownload& d) { d.timeoutMs = 300; };
    // An orderly close before the promised 200,000 bytes gives 12, a reset gives 1. A time-out
    // before the headers leaves the completion as the one event, while a time-out in the body
    // comes after the events already delivered.
    const std::vector<Row> rows = {
        {"short body",
         "/short.bin",
         nullptr,
         {"start", "status 200", "modified", kLength, "data", "complete 12"}},
        {"server dies mid-body",
         "/dies.bin",
         nullptr,
         {"start", "status 200", "modified", kLength, "data", "complete 1"}},
        {"idle stall mid-body",
         "/stalls.bin",
         shortTimeout,
         {"start", "status 200", "modified", kLength, "data", "complete 2"}},
        {"no headers in time", "/late.bin", shortTimeout, {"complete 2"}},
        {"redirect not followed", "/moved.bin", nullptr, {"start", "status 302", "complete 1"}},
        {"chunked",
         "/chunked.bin",
         nullptr,
         {"start", "status 200", "modified", "data", "complete 0"}},
        // Without a length only the transport can tell that the body was cut.
        {"chunked body cut",
         "/cut-chunked.bin",
         nullptr,
         {"start", "status 200", "modified", "data", "complete 1"}},
    };
    for (const Row& row : rows) {
        RecordingDownload download;
        if (row.setup) row.setup(download);
        ASSERT_TRUE(Download(server->BaseUrl() + row.path, download)) << row.name;
        EXPECT_EQ(Joined(Shape(download.Events())), Joined(row.events)) << row.name;
    }
    // No row asks for /file.bin, so it can be in the log only if the client followed the redirect.
    for (const zvtest::LoggedRequest& r : server->Requests()) {
        EXPECT_NE(r.path, "/file.bin") << "the redirect was followed";
    }
}

TEST_F(DownloadFiles, UnresolvableHostThroughTheResolver) {
    zvtest::FakeResolver resolver;
    // The one name with an address. nowhere.test ends with 7 before it reaches the server, which
    // is why the log below holds a single request.
    resolver.table["cdn.test"] = {"127.0.0.1"};
    auto server = Loopback();
    std::string port = std::to_string(server->port());

    RecordingDownload unknown;
    ASSERT_TRUE(Download("http://nowhere.test:" + port + "/file.bin", unknown));
    EXPECT_EQ(Joined(unknown.Events()), "complete 7");

    RecordingDownload known;
    ASSERT_TRUE(Download("http://cdn.test:" + port + "/file.bin", known));
    EXPECT_EQ(known.Result(), kDownloadDone);
    EXPECT_TRUE(known.Body() == file_);
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0].host, "cdn.test:" + port);
}

TEST_F(DownloadFiles, CancelDuringAStallEndsPromptly) {
    auto server = Loopback({"/big.bin * stall-after 40000 20000"});
    RecordingDownload download;
    ASSERT_TRUE(DownloadURL((server->BaseUrl() + "/big.bin").c_str(), &download));
    // Waits up to about 5 seconds for the 40,000 bytes sent before the stall. From then on no data
    // arrives, so the cancel has to be noticed without a new piece of body.
    for (int i = 0; i < 1000 && download.Body().size() < 40000; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(download.Body().size(), 40000u);
    // Taken before the flag is set, so the measured time covers the whole reaction. Less than 1
    // second rules out that the stall was waited for.
    auto cancelledAt = std::chrono::steady_clock::now();
    download.cancel = true;
    ASSERT_TRUE(download.WaitForCompletion(5s));
    EXPECT_EQ(download.Result(), kDownloadCancelled);
    EXPECT_LT(download.CompletedAt() - cancelledAt, 1s);
    EXPECT_EQ(download.BytesAfterCancel(), 0u);
}

// A server that accepts and never answers: a cancel ends the wait at once only for a callback
// that asks for it; otherwise the request runs to its time-out, as a detached fail-over entry
// needs.
TEST_F(DownloadFiles, ACancelBeforeAnyAnswerEndsTheWaitOnlyWhenAsked) {
    // Both cases cancel before the start. In the first, an end within 1,000 ms cannot be the
    // 20,000 ms time-out. In the second, the end must not come before the 1,500 ms time-out, with
    // 100 ms of tolerance.
    struct Case {
        bool cancelsBeforeResponse;
        uint32_t timeoutMs;
        uint32_t result;
        std::chrono::milliseconds atLeast, below;
    } cases[] = {
        {true, 20000, kDownloadCancelled, 0ms, 1000ms},
        {false, 1500, kDownloadTimedOut, 1400ms, 10000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelsBeforeResponse);
        zvtest::ScriptedHttpPeer server;
        ASSERT_TRUE(server.ok());
        zvtest::ScriptedHttpPeer::Reply stall;
        stall.stall = true;
        server.Push(stall);
        RecordingDownload download;
        download.cancelsBeforeResponse = c.cancelsBeforeResponse;
        download.timeoutMs = c.timeoutMs;
        download.cancel = true;
        auto start = std::chrono::steady_clock::now();
        std::string url = "http://" + server.address() + ":" + std::to_string(server.port()) + "/x";
        ASSERT_TRUE(DownloadURL(url.c_str(), &download));
        ASSERT_TRUE(download.WaitForCompletion(20s));
        EXPECT_EQ(download.Events(), std::vector<std::string>{"complete " + std::to_string(c.result)});
        EXPECT_GE(download.CompletedAt() - start, c.atLeast);
        EXPECT_LT(download.CompletedAt() - start, c.below);
    }
}

TEST_F(DownloadFiles, RequestLineAndHeaders) {
    auto server = Loopback();
    std::string url = server->BaseUrl() + "/file.bin";

    // Each Download waits for its end before the next one begins, so the log holds the requests in
    // this order and can be read by index.
    RecordingDownload plain;
    ASSERT_TRUE(Download(url, plain));
    RecordingDownload head;
    head.wantsBody = false;
    ASSERT_TRUE(Download(url, head));
    RecordingDownload post;
    post.hasPostData = true;
    post.postData = "a=1&b=2";
    ASSERT_TRUE(Download(url, post));
    RecordingDownload typed;
    typed.hasPostData = true;
    typed.postData = "{}";
    typed.contentType = "application/json";
    typed.authorization = "Bearer token";
    typed.hasExtraHeaders = true;
    typed.extraHeaders = {{"X-Empty", ""}, {"X-Zelvarn", "1"}};
    typed.range = {5, 9};
    ASSERT_TRUE(Download(url, typed));
    RecordingDownload since;
    since.ifModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
    ASSERT_TRUE(Download(url, since));

    std::vector<zvtest::LoggedRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers["user-agent"], "Zelvarn Web Client");
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[1].method, "HEAD");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, "a=1&b=2");
    EXPECT_EQ(requests[2].headers["content-type"], "text/html");
    EXPECT_EQ(requests[2].headers["content-length"], "7");
    // With an Expect header a client may hold the body back until the server agrees, so the POST
    // must go out without one.
    EXPECT_EQ(requests[2].headers.count("expect"), 0u);
    EXPECT_EQ(requests[3].headers["content-type"], "application/json");
    EXPECT_EQ(requests[3].headers["authorization"], "Bearer token");
    EXPECT_EQ(requests[3].headers["x-zelvarn"], "1");
    // The count comes first because operator[] adds a missing key with an empty value, which would
    // let the next check pass without the header.
    ASSERT_EQ(requests[3].headers.count("x-empty"), 1u);
    EXPECT_EQ(requests[3].headers["x-empty"], "");
    EXPECT_EQ(requests[3].range, "bytes=5-9");
    EXPECT_EQ(requests[4].headers["if-modified-since"], "Sat, 01 Jan 2000 00:00:00 GMT");
}

TEST_F(DownloadFiles, SettingsThatCannotBeSentAreRefusedBeforeTheStart) {
    auto server = Loopback();
    std::string url = server->BaseUrl() + "/file.bin";
    // Each case spoils one setting. A line break would end the header and begin another, and a
    // space in the verb would end the method and make "/x" the target, so both must be refused
    // before anything is sent.
    const std::vector<std::pair<const char*, std::function<void(RecordingDownload&)>>> cases = {
        {"range start after end",
         [](RecordingDownload& d) {
             d.range = {200, 100};
         }},
        {"line break in a header value",
         [](RecordingDownload& d) {
             d.hasExtraHeaders = true;
             d.extraHeaders = {{"X-A", "1\r\nX-Injected: 2"}};
         }},
        {"line break in a header name",
         [](RecordingDownload& d) {
             d.hasExtraHeaders = true;
             d.extraHeaders = {{"X-A\nX-B", "1"}};
         }},
        {"line break in the authorization", [](RecordingDownload& d) { d.authorization = "a\nb"; }},
        {"line break in the date", [](RecordingDownload& d) { d.ifModifiedSince = "x\r\n"; }},
        {"line break in the content type",
         [](RecordingDownload& d) {
             d.hasPostData = true;
             d.contentType = "text/plain\r\nX: y";
         }},
        {"header text over 1,024 characters",
         [](RecordingDownload& d) {
             d.hasExtraHeaders = true;
             // The value's 1,020 characters alone would fit; with the six of the name the text is
             // over 1,024.
             d.extraHeaders = {{"X-Long", std::string(1020, 'a')}};
         }},
        {"verb with a space", [](RecordingDownload& d) { d.verb = "GET /x"; }},
    };
    for (const auto& [name, setup] : cases) {
        RecordingDownload download;
        setup(download);
        EXPECT_FALSE(DownloadURL(url.c_str(), &download)) << name;
    }
    for (const char* bad : {"", "file.bin", "ftp://127.0.0.1/file.bin", "file:///etc/passwd"}) {
        RecordingDownload download;
        EXPECT_FALSE(DownloadURL(bad, &download)) << bad;
    }
    std::string longPath = server->BaseUrl() + "/" + std::string(1030, 'p');
    RecordingDownload download;
    EXPECT_FALSE(DownloadURL(longPath.c_str(), &download));
    // DownloadURLMultiServer passes a null path on to this function, so null has to be refused
    // here.
    EXPECT_FALSE(DownloadURL(nullptr, &download));

    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(download.Completions(), 0);
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(DownloadFiles, Cookies) {
    auto server = Loopback();
    std::string url = server->BaseUrl() + "/file.bin";
    // The order matters: the first request puts the cookie in the jar, the second must leave it
    // out although it is there, and the third sends it without naming it.
    RecordingDownload with;
    with.cookieName = "session";
    with.cookieValue = "abc";
    ASSERT_TRUE(Download(url, with));
    RecordingDownload without;
    without.noCookies = true;
    ASSERT_TRUE(Download(url, without));
    RecordingDownload later;
    ASSERT_TRUE(Download(url, later));

    std::vector<zvtest::LoggedRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers["cookie"], "session=abc");
    EXPECT_EQ(requests[1].headers.count("cookie"), 0u);
    EXPECT_EQ(requests[2].headers["cookie"], "session=abc");  // kept in the process's jar
}

class ProxyVariables : public DownloadFiles {
  protected:
    // TearDown also runs after a failed ASSERT, so the variables, which belong to the whole
    // process, do not reach later tests.
    void TearDown() override {
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }
};

TEST_F(ProxyVariables, LoopbackNeverGoesThroughAProxy) {
    zvtest::FakeResolver resolver;
    resolver.table["cdn.test"] = {"127.0.0.1"};
    auto target = Loopback();
    auto proxy = Loopback();
    // With both spellings unset, no exception list can be what keeps the first two requests away
    // from the proxy.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    setenv("http_proxy", proxy->BaseUrl().c_str(), 1);
    std::string port = std::to_string(target->port());

    RecordingDownload byAddress;
    ASSERT_TRUE(Download(target->BaseUrl() + "/file.bin", byAddress));
    RecordingDownload byName;
    ASSERT_TRUE(Download("http://cdn.test:" + port + "/file.bin", byName));
    EXPECT_EQ(byAddress.Result(), kDownloadDone);
    EXPECT_EQ(byName.Result(), kDownloadDone);
    EXPECT_EQ(target->Requests().size(), 2u);

    // A name the resolver does not know goes to the proxy, unless the connection is direct.
    RecordingDownload proxied;
    ASSERT_TRUE(Download("http://elsewhere.test:" + port + "/file.bin", proxied));
    RecordingDownload direct;
    direct.direct = true;
    ASSERT_TRUE(Download("http://elsewhere.test:" + port + "/file.bin", direct));
    EXPECT_EQ(direct.Result(), kDownloadHostNotResolved);

    std::vector<zvtest::LoggedRequest> seen = proxy->Requests();
    ASSERT_EQ(seen.size(), 1u);
    // A client asks a proxy with the full URL in the request line, so the target holds the scheme
    // and the host, not just the path.
    EXPECT_EQ(seen[0].target, "http://elsewhere.test:" + port + "/file.bin");
}

TEST_F(DownloadFiles, WantsWaitBlocksUntilTheEnd) {
    // The delay keeps the answer from being there at once, so one completion without a
    // WaitForCompletion shows that the call itself waited for the end.
    auto server = Loopback({"/file.bin * delay 200"});
    RecordingDownload download;
    download.wantsWait = true;
    ASSERT_TRUE(DownloadURL((server->BaseUrl() + "/file.bin").c_str(), &download));
    EXPECT_EQ(download.Waits(), 1);
    EXPECT_EQ(download.Completions(), 1);
    EXPECT_EQ(download.Result(), kDownloadDone);
}

}  // namespace
}  // namespace Zelvarn::URL
