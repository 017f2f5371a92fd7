/*
 * Runs uploads end to end. A typical test posts self-patch events through AnalyticsLogger while an
 * AnalyticsManager is alive, and then checks what a local collector, file server or silent socket
 * saw. The fixture makes analytics.test the collection host and resolves it through a fake
 * resolver, so a test picks the loopback address that answers. Destroying the manager is what
 * waits for queued uploads, so managers live in an inner scope and the received requests are read
 * after it closes.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "analytics/analytics_event_processor.h"
#include "analytics/analytics_logger.h"
#include "analytics/analytics_manager.h"
#include "core/startup/startup.h"
#include "platform/http/user_proxy_settings.h"
#include "platform/registry/registry_store.h"
#include "protocol/bootstrappersession.pb.h"
#include "protocol/selfPatch.pb.h"
#include "support/collector_support.h"
#include "support/dns_fake.h"
#include "support/download_server_support.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace hlv::analytics {
namespace {

using Clock = std::chrono::steady_clock;

// The .test domain is reserved, so the name has no public address; a test gives it one through
// resolver_.table.
constexpr char kHost[] = "analytics.test";

// TestHost is a plain function without captures, so the host it returns is kept here and SetUp
// fills it before installing the function.
std::string g_host;
std::string TestHost() {
    return g_host;
}

// A listener that completes connections in the kernel and never reads or answers. With
// fillBacklog its queue is filled first, so further connection attempts go unanswered.
class SilentListener {
  public:
    // Failures do not throw: ok() reports whether bind and listen both succeeded, and callers
    // assert it before relying on the address.
    SilentListener(const std::string& address, uint16_t port, bool fillBacklog) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets the fixed port be bound again while connections of an earlier listener are still in
        // TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at = Address(address, port);
        // With a backlog of 0 the kernel queues so few connections that the clients below fill it.
        // With 16, connects complete and the wait moves to the reply that never comes.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
              listen(fd_, fillBacklog ? 0 : 16) == 0;
        for (int i = 0; ok_ && fillBacklog && i < 3; ++i) {
            // Non-blocking, since a connect that finds the queue full would otherwise hang the
            // constructor. Its result is not checked because EINPROGRESS is the normal outcome.
            int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at);
            clients_.push_back(client);
        }
        // The handshakes may finish after connect has returned, so this gives them time to occupy
        // the queue before an upload tries to connect.
        if (fillBacklog) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SilentListener() {
        for (int client : clients_) close(client);
        close(fd_);
    }
    bool ok() const { return ok_; }

  private:
    // Both parts are in network byte order: port 3724 is stored as the bytes 0x0E 0x8C, and
    // inet_pton writes the address in that order itself.
    static sockaddr_in Address(const std::string& address, uint16_t port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        return at;
    }
    int fd_ = -1;
    bool ok_ = false;
    std::vector<int> clients_;
};

// The members are constructed before SetUp and destroyed after TearDown, so the machine root, the
// proxy variables and the resolver are in place for the whole of a test, including Startup::Run.
class AnalyticsUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        Zelvarn::Startup::Run();
        g_host = kHost;
        SetCollectionHostSource(&TestHost);
    }
    // The source is global state, so it is reset here rather than carried into the next test.
    void TearDown() override { SetCollectionHostSource(nullptr); }

    // The chain has no send call: the event is complete when the statement ends, which is also
    // where the temporary logger is destroyed. The session id is what tests use to tell events
    // apart.
    static void SendSelfPatch(uint64_t session, const std::string& url = "http://cdn.test/s.mfil") {
        AnalyticsLogger()
            .SetSinkType("BI")
            .SetType("BootstrapperSelfPatch")
            .AddString({"mfil_url", url})
            .AddInt32({"new_version", 2500})
            .AddInt32({"old_version", 2421})
            .AddSession({false, session, ""})
            .AddTimestamp({"timestamp", 1700000000000000});
    }

    // Stores the text as UTF-16LE by following each char with a zero byte, so "h" becomes 68 00.
    // This holds for ASCII text only, and no terminator is added.
    void SetRegistryProxy(const std::string& text) {
        std::string key(platform::http::kProxySettingsKey);
        auto& store = platform::registry::CurrentRegistryStore();
        // A failed ASSERT returns from this helper but not from the test that called it.
        ASSERT_EQ(store.CreateKey(platform::registry::Hive::kCurrentUser, key), 0u);
        platform::registry::Value server{platform::registry::kRegSz, {}};
        for (char c : text) server.data.insert(server.data.end(), {static_cast<uint8_t>(c), 0});
        store.SetValue(platform::registry::Hive::kCurrentUser, key, "ProxyServer", server);
        // A little-endian DWORD of 1. Windows honours ProxyServer only while ProxyEnable is
        // non-zero, so both values are needed.
        store.SetValue(platform::registry::Hive::kCurrentUser, key, "ProxyEnable",
                       {platform::registry::kRegDword, {1, 0, 0, 0}});
    }

    zvtest::ScopedMachineRoot root_;
    // libcurl reads these variables, so a proxy configured on the machine running the tests could
    // otherwise take the uploads.
    zvtest::ScopedEnv httpProxy_{"http_proxy", std::nullopt};
    zvtest::ScopedEnv allProxy_{"all_proxy", std::nullopt};
    zvtest::ScopedEnv noProxy_{"no_proxy", std::nullopt};
    zvtest::FakeResolver resolver_;
};

// The session id is the largest uint64, so narrowing or signed handling anywhere on the way would
// change it.
TEST_F(AnalyticsUpload, TheRequestAsTheCollectorSeesIt) {
    zvtest::CollectorProcess collector(ZV_COLLECTOR, zvtest::TestLoopbackAddress());
    ASSERT_TRUE(collector.ok());
    resolver_.table[kHost] = {collector.address()};
    {
        AnalyticsManager manager;
        SendSelfPatch(18446744073709551615ull);
    }
    // The destructor returned after the queued upload was performed.
    auto requests = collector.Requests();
    // Fatal on a mismatch, because the next line takes element 0.
    ASSERT_EQ(requests.size(), 1u);
    zvtest::CollectedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/submit/HLVN_APP");
    EXPECT_EQ(r.headers["host"], "analytics.test:3724");
    EXPECT_EQ(r.headers["ir-exchange"], "BIAPI");
    EXPECT_EQ(r.headers["irrh-x-proto-message-type"], "HLVN.BI.BootstrapperSelfPatch");
    // The version is spelled out, so this expectation has to change together with the setup's
    // version.
    EXPECT_EQ(r.headers["user-agent"], "Bootstrapper/1.11.6.2421");
    // Send adds no content type, so this value comes from the request itself, even though the body
    // is binary protobuf.
    EXPECT_EQ(r.headers["content-type"], "text/plain");
    ASSERT_TRUE(r.decoded);
    EXPECT_NE(r.text.find("mfil_url: \"http://cdn.test/s.mfil\""), std::string::npos) << r.text;

    HLVN::BI::BootstrapperSelfPatch message;
    ASSERT_TRUE(message.ParseFromString(r.body));
    EXPECT_EQ(message.session_id(), 18446744073709551615ull);
    EXPECT_EQ(message.new_version(), 2500);
    // Decodes the same body from the .proto file, which checks the bytes against the schema as
    // well as against the generated class.
    std::string text = zvtest::ProtocDecode(ZV_PROTOCOL_DIR, "selfPatch.proto",
                                            "HLVN.BI.BootstrapperSelfPatch", r.body);
    EXPECT_NE(text.find("session_id: 18446744073709551615"), std::string::npos) << text;
    EXPECT_NE(text.find("old_version: 2421"), std::string::npos) << text;
    EXPECT_NE(text.find("timestamp: 1700000000000000"), std::string::npos) << text;
}

TEST_F(AnalyticsUpload, ProxiesFromTheEnvironmentAndTheRegistry) {
    struct Case {
        const char* where;
        bool resolvesToLoopback;
        bool viaProxy;
    } cases[] = {
        {"environment", false, true},
        {"registry", false, true},
        {"environment", true, false},  // a loopback host is never proxied
        {"registry", true, false},
    };
    for (const Case& c : cases) {
        zvtest::ScopedMachineRoot root;
        zvtest::CollectorProcess collector(ZV_COLLECTOR, zvtest::TestLoopbackAddress());
        // Port 0 lets the system choose, which is why the proxy's address is put together from
        // proxy.port() below.
        zvtest::CollectorProcess proxy(ZV_COLLECTOR, zvtest::TestLoopbackAddress(), 0);
        ASSERT_TRUE(collector.ok() && proxy.ok());
        std::string proxyAddress = proxy.address() + ":" + std::to_string(proxy.port());
        // The resolver belongs to the fixture and outlives an iteration, so the previous case's
        // address is removed. In the proxied cases the name stays unresolved locally and delivery
        // depends on the proxy.
        resolver_.table.clear();
        if (c.resolvesToLoopback) resolver_.table[kHost] = {collector.address()};
        // Optional, so that the variable is overridden only in the environment cases and only
        // until the iteration ends.
        std::optional<zvtest::ScopedEnv> env;
        if (std::string(c.where) == "environment") {
            env.emplace("http_proxy", "http://" + proxyAddress);
        } else {
            // The list names one proxy per scheme. The upload is plain http, so taking the https
            // entry would leave the proxy without a request and fail the case.
            SetRegistryProxy("https=127.0.0.9:1;http=" + proxyAddress);
        }
        {
            AnalyticsManager manager;
            SendSelfPatch(7);
        }
        auto direct = collector.Requests();
        auto proxied = proxy.Requests();
        EXPECT_EQ(direct.size(), c.viaProxy ? 0u : 1u) << c.where;
        ASSERT_EQ(proxied.size(), c.viaProxy ? 1u : 0u) << c.where;
        if (c.viaProxy) {
            // A proxied plain HTTP request carries the absolute URL in its request line, where a
            // direct one carries only the path.
            EXPECT_EQ(proxied[0].path, "http://analytics.test:3724/submit/HLVN_APP") << c.where;
            EXPECT_TRUE(proxied[0].decoded);
        }
    }
}

TEST_F(AnalyticsUpload, ShutdownIsBoundedWhenNobodyAnswers) {
    // Pins the default limits, since the rest of this test replaces them with shorter ones.
    EXPECT_EQ(UploadLimits{}.connect, std::chrono::seconds(5));
    EXPECT_EQ(UploadLimits{}.total, std::chrono::seconds(10));
    EXPECT_EQ(UploadLimits{}.drain, std::chrono::seconds(10));
    // One upload may spend 200 ms connecting and 400 ms in total, so sixteen in a row would need
    // 3.2 s or 6.4 s, both well beyond the 1 s drain.
    const UploadLimits limits{std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                              std::chrono::milliseconds(1000)};
    // False lets the connection complete and exercises the total limit; true stalls the connect
    // itself and exercises the connect limit.
    for (bool fillBacklog : {false, true}) {
        std::string address = zvtest::TestLoopbackAddress();
        SilentListener listener(address, kSubmitPort, fillBacklog);
        ASSERT_TRUE(listener.ok());
        resolver_.table[kHost] = {address};
        zvtest::ScopedLogCapture log;
        auto started = Clock::now();
        {
            AnalyticsManager manager(std::make_unique<AnalyticsEventProcessor>(limits));
            for (uint64_t i = 0; i < 16; ++i) SendSelfPatch(i);  // 3.2 s or more unbounded
        }
        auto took = Clock::now() - started;
        // The bound is 1 s of drain plus 1 s of slack, still below the 3.2 s that sixteen connect
        // timeouts would take.
        EXPECT_LT(took, limits.drain + std::chrono::milliseconds(1000)) << fillBacklog;
        auto warnings = log.Messages(3);
        // One warning covers the whole shutdown, not one for each unsent event.
        ASSERT_EQ(warnings.size(), 1u) << fillBacklog;
        EXPECT_EQ(warnings[0].rfind("Analytics shut down before sending ", 0), 0u) << warnings[0];
        EXPECT_EQ(log.Entries().back().source, "AnalyticsEventProcessor");
    }
}

// The same with the shipped limits: a collector that accepts and never answers holds the exit
// for no longer than the 10 s drain budget.
TEST_F(AnalyticsUpload, ShutdownWithTheShippedLimitsEndsWithinTheDrainBudget) {
    std::string address = zvtest::TestLoopbackAddress();
    SilentListener listener(address, kSubmitPort, false);
    ASSERT_TRUE(listener.ok());
    resolver_.table[kHost] = {address};
    zvtest::ScopedLogCapture log;
    auto started = Clock::now();
    {
        AnalyticsManager manager;
        // At the 10 s total limit, four uploads in a row would take 40 s, so finishing within 11 s
        // shows that the drain budget cut them short.
        for (uint64_t i = 0; i < 4; ++i) SendSelfPatch(i);
    }
    auto took = Clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(11000));
    EXPECT_EQ(log.Messages(3).size(), 1u);
}

TEST_F(AnalyticsUpload, JobsRunOnTheAnalyticsThread) {
    std::string name;
    {
        AnalyticsEventProcessor processor;
        // The job may borrow name because destroying the processor waits for the job, and that
        // happens before name is read.
        processor.Post([&] {
            Zelvarn::Thread::ThreadRecord* record = Zelvarn::Thread::GetCurrent();
            // A thread without a record yields "(none)", which fails the comparison instead of
            // dereferencing null.
            name = record ? record->name() : "(none)";
        });
    }
    EXPECT_EQ(name, "Analytics");
}

// libcurl writes a reply body to stdout unless it is given a write callback, so the server is made
// to return a recognisable body and stdout is captured.
TEST_F(AnalyticsUpload, RepliesNeverReachStandardOutput) {
    zvtest::TempDir root;
    zvtest::WriteFile(root / "submit" / "HLVN_APP", "THE-REPLY-BODY\n");
    std::string address = zvtest::TestLoopbackAddress();
    pid_t pid = -1;
    uint16_t port = zvtest::StartListeningServer(
        {ZV_DOWNLOAD_SERVER, "--root", root.str(), "--address", address, "--port", "3724"},
        (root / "stderr").string(), &pid);
    // Uploads go to kSubmitPort. With the server on another port no reply would arrive, and the
    // empty capture would prove nothing.
    ASSERT_EQ(port, kSubmitPort);
    resolver_.table[kHost] = {address};

    zvtest::TempDir capture;
    // Text already buffered would otherwise be flushed into the capture file after the switch and
    // fail the test.
    std::fflush(stdout);
    int saved = dup(1);
    int file = open((capture / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, 1);
    {
        AnalyticsManager manager;
        SendSelfPatch(1);
    }
    // Must come before stdout is restored: text still buffered would go to the real stdout and
    // escape the check.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    zvtest::StopServer(pid);
    EXPECT_EQ(zvtest::ReadFile(capture / "stdout"), "");
}

// A retry after an error status or a reset, or a followed redirect, would add a second line to the
// server's log. The redirect target exists, so following it would succeed.
TEST_F(AnalyticsUpload, OneAttemptAndNoRedirectFollowed) {
    for (const char* fault : {"status 500", "status 503", "redirect /elsewhere", "reset-after 0"}) {
        zvtest::TempDir root;
        zvtest::WriteFile(root / "submit" / "HLVN_APP", "ok\n");
        zvtest::WriteFile(root / "elsewhere", "moved\n");
        std::string address = zvtest::TestLoopbackAddress();
        std::string log = (root / "requests.log").string();
        pid_t pid = -1;
        uint16_t port = zvtest::StartListeningServer(
            {ZV_DOWNLOAD_SERVER, "--root", root.str(), "--address", address, "--port", "3724",
             "--log", log, "--fault", std::string("/submit/HLVN_APP * ") + fault},
            (root / "stderr").string(), &pid);
        ASSERT_EQ(port, kSubmitPort) << fault;
        resolver_.table[kHost] = {address};
        {
            AnalyticsManager manager;
            SendSelfPatch(1);
        }
        // Stopped before the log is read, so that no more lines can be added to it.
        zvtest::StopServer(pid);
        auto requests = zvtest::ReadRequestLog(log);
        ASSERT_EQ(requests.size(), 1u) << fault;
        EXPECT_EQ(requests[0].path, "/submit/HLVN_APP") << fault;
        EXPECT_EQ(requests[0].method, "POST") << fault;
    }
}

TEST_F(AnalyticsUpload, EventsFromTwoThreadsArriveInTheOrderOfTheirPosts) {
    zvtest::CollectorProcess collector(ZV_COLLECTOR, zvtest::TestLoopbackAddress());
    ASSERT_TRUE(collector.ok());
    resolver_.table[kHost] = {collector.address()};

    // Records which event each post carried, in the order the posts reached the queue.
    static thread_local uint64_t current = 0;
    struct OrderedProcessor : RequestProcessor {
        AnalyticsEventProcessor inner;
        std::mutex lock;
        std::vector<uint64_t> order;
        void Post(Job job) override {
            std::lock_guard<std::mutex> hold(lock);
            // The lock covers both queueing and recording. Without it, two threads could queue 100
            // then 200 but record 200 then 100.
            inner.Post(std::move(job));
            // current is thread-local, so this is the id set by the thread that is calling Post.
            order.push_back(current);
        }
        std::shared_ptr<http::Request> CreateRequest(const std::string& url, int method) override {
            return inner.CreateRequest(url, method);
        }
    };
    auto processor = std::make_unique<OrderedProcessor>();
    // Ownership moves to the manager, so this pointer is valid only while the manager lives; the
    // order is copied out before the scope ends.
    OrderedProcessor* ordered = processor.get();
    std::vector<uint64_t> posted;
    {
        AnalyticsManager manager(std::move(processor));
        std::atomic<bool> go{false};
        // Both threads spin on go so that they start together and their posts can interleave. The
        // ids 100 to 109 and 200 to 209 do not overlap.
        auto sender = [&](uint64_t first) {
            while (!go.load()) std::this_thread::yield();
            for (uint64_t id = first; id < first + 10; ++id) {
                // Set before sending, because Post reads it during the call.
                current = id;
                SendSelfPatch(id);
            }
        };
        std::thread a(sender, 100), b(sender, 200);
        go = true;
        a.join();
        b.join();
        std::lock_guard<std::mutex> hold(ordered->lock);
        posted = ordered->order;
    }
    auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 20u);
    std::vector<uint64_t> arrived;
    for (const auto& r : requests) {
        HLVN::BI::BootstrapperSelfPatch message;
        ASSERT_TRUE(message.ParseFromString(r.body));
        arrived.push_back(message.session_id());
    }
    // The interleaving differs from run to run, so arrivals are compared with the recorded order
    // and not with a fixed list.
    EXPECT_EQ(arrived, posted);
}

// The resolver's table is left empty, so the lookup of the host finds nothing.
TEST_F(AnalyticsUpload, AHostThatDoesNotResolveSendsNothingAndDoesNotHang) {
    auto started = Clock::now();
    {
        AnalyticsManager manager;
        SendSelfPatch(3);
    }
    // Well under the 5 s connect limit, so a failed lookup must end the attempt at once and not
    // wait for a timeout.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    // Exactly one query: the name was looked up, and the failure was not retried.
    EXPECT_EQ(resolver_.queries, std::vector<std::string>{kHost});
}

}  // namespace
}  // namespace hlv::analytics
