/*
 * Tests the pipe transport in layers: the bytes of a request frame, ClientDispatcher fed by hand,
 * and whole exchanges against PipePeer, which serves a pipe name from its own thread. A peer has
 * to exist before the send, and its handler runs on the peer's thread, so whatever the handler
 * captures must outlive the peer. The ownership test calls RunClient directly with a dispatcher
 * that keeps the log, because ClientDispatcher throws it away and the result is -1 for every
 * failure.
 */
#include "agent/transport/pipe_transport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/pipe/pipe_name.h"
#include "platform/pipe/pipe_server.h"
#include "support/machine_root_support.h"
#include "support/run_as_support.h"

namespace Agent {
namespace {

using namespace std::string_literals;

// The s suffix keeps the NULs inside the literals. In the first case the three NULs at the end
// close the path, the empty header block and the empty body, so no part is left out when it is
// empty.
TEST(SerializePipeRequest, FrameBytes) {
    struct Case {
        const char* method;
        const char* path;
        // A map, so "Authorization" comes before "pid" in the frame whatever order the case lists
        // them in.
        std::map<std::string, std::string> headers;
        std::string body;
        std::string frame;
    } cases[] = {
        {"GET", "/agent", {}, "", "GET\0/agent\0\0\0"s},
        {"DELETE", "/agent", {{"pid", "12"}, {"Authorization", "tok"}}, "",
         "DELETE\0/agent\0Authorization:tok\npid:12\n\0\0"s},
        {"POST", "/install", {{"pid", "1"}}, "{\"a\":\0}"s,
         "POST\0/install\0pid:1\n\0{\"a\":\0}\0"s},
    };
    for (const Case& c : cases) {
        AgentRequest request;
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        request.body = c.body;
        // Old content shows that the frame replaces what was in the string and is not appended to
        // it.
        std::string frame = "old";
        SerializePipeRequest(request, frame);
        EXPECT_EQ(frame, c.frame) << c.method << " " << c.path;
    }
}

TEST(ClientDispatcher, AssemblesTheReplyFromItsPieces) {
    // The status is little-endian: 94 01 00 00 is 0x94 + 0x01 * 256 = 404, and four ff bytes read
    // as -1. It may be split between pieces. Just one trailing NUL is dropped, so "{}" with two
    // keeps one, while in a bare 4-byte reply the last NUL belongs to the status and stays. Fewer
    // than 4 bytes in the whole message is refused.
    struct Case {
        std::vector<std::string> pieces;  // the last one completes the message
        bool taken;
        int32_t status;
        std::string body;
    } cases[] = {
        {{"\xc8\0\0\0{}\0"s}, true, 200, "{}"},
        {{"\xc8\0"s, "\0\0{"s, "}\0"s}, true, 200, "{}"},
        {{"\xc9\0\0\0"s}, true, 201, ""},
        {{"\x94\x01\0\0{}\0\0"s}, true, 404, "{}\0"s},
        {{"\x90\x01\0\0{}"s}, true, 400, "{}"},
        {{"\xff\xff\xff\xff\0"s}, true, -1, ""},
        {{"\xc8\0\0"s}, false, 0, ""},
        {{""s}, false, 0, ""},
        {{"\xc8\0"s, ""s}, false, 0, ""},
    };
    for (const Case& c : cases) {
        AgentResponse response;
        std::string name = "\\\\.\\pipe\\x";
        Transport::ClientDispatcher dispatcher("request", &response, &name);
        std::string sent;
        dispatcher.GetNextMessage(sent);
        EXPECT_EQ(sent, "request");
        bool taken = true;
        // Stops at the first refusal, as RunClient does, since a refused reply gets no further
        // pieces.
        for (size_t i = 0; i < c.pieces.size() && taken; ++i) {
            taken = dispatcher.OnData(c.pieces[i].data(), c.pieces[i].size(),
                                      i + 1 == c.pieces.size());
        }
        EXPECT_EQ(taken, c.taken) << testing::PrintToString(c.pieces);
        // Only a whole reply turns HasMore false. After a refusal it stays true, and RunClient
        // leaves through OnData's result instead.
        EXPECT_EQ(dispatcher.HasMore(), !c.taken);
        // A refused reply leaves the response as it was, here status 0 and an empty body.
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
    }
}

TEST(ClientDispatcher, RefusesARepliesPastTheCap) {
    AgentResponse response;
    std::string name = "\\\\.\\pipe\\x";
    Transport::ClientDispatcher dispatcher("r", &response, &name);
    std::string piece(1u << 20, 'x');
    size_t total = 0;
    bool taken = true;
    // The bound ends the loop even if nothing is ever refused. No piece is marked as the last, so
    // only the size check can say no.
    while (taken && total <= kMaxAgentReplyBytes + 5) {
        taken = dispatcher.OnData(piece.data(), piece.size(), false);
        total += piece.size();
    }
    EXPECT_FALSE(taken);
    // The total includes the refused piece: pieces fill the cap exactly, the 5 spare bytes cannot
    // hold another, and that one is counted as well.
    EXPECT_EQ(total, kMaxAgentReplyBytes + piece.size());
}

// A pipe server in a thread that answers each request through a handler.
class PipePeer {
  public:
    using Handler = std::function<void(platform::pipe::PipeConnection&, const std::string&)>;

    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns. The thread keeps a copy of the handler but a plain pointer to this object.
    PipePeer(const std::string& name, Handler handler) {
        EXPECT_EQ(platform::pipe::PipeServer::Listen(name, &server_), 0u);
        thread_ = std::thread([this, handler] {
            for (;;) {
                std::unique_ptr<platform::pipe::PipeConnection> connection;
                // The short wait lets the loop look at stop_ regularly; without a limit the
                // destructor could block in join.
                if (server_->Accept(&connection, 200) != 0) {
                    if (stop_) return;
                    continue;
                }
                std::string request;
                if (connection->ReadMessage(&request, 5000) != 0) continue;
                // Counted before the handler answers, so a test that has its reply already sees
                // the request in the count. Requests that were not read whole are left out. The
                // connection closes when this pass ends, which is how a handler that does nothing
                // hangs up on the client.
                ++requests_;
                handler(*connection, request);
            }
        });
    }
    ~PipePeer() {
        // Set before the join, or the thread would have no reason to end. A handler that is still
        // blocked holds up the join until it returns.
        stop_ = true;
        thread_.join();
    }
    int requests() const { return requests_; }

  private:
    std::unique_ptr<platform::pipe::PipeServer> server_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class PipeTransportTest : public ::testing::Test {
  protected:
    // pipeChoice is left at its default, which makes the name with the port the first one tried.
    AgentRequest Request() {
        AgentRequest request;
        request.method = "GET";
        request.path = "/game/halvane";
        request.headers = {{"Authorization", "t"}, {"pid", "7"}};
        request.pipeNameWithPort = kWithPort;
        request.pipeNameWithoutPort = kWithoutPort;
        return request;
    }

    static constexpr const char* kWithPort = "\\\\.\\pipe\\zv\\agent-test\\Agent.exe.1120.pipe";
    static constexpr const char* kWithoutPort = "\\\\.\\pipe\\zv\\agent-test\\Agent.exe.pipe";
    zvtest::ScopedMachineRoot root_;
};

TEST_F(PipeTransportTest, ExchangesOneFrameForOneReply) {
    // Declared before the peer so that it outlives the peer's thread. The handler fills it before
    // replying, and the test reads it only after the reply has arrived.
    std::string seen;
    PipePeer peer(kWithPort, [&](platform::pipe::PipeConnection& c, const std::string& r) {
        seen = r;
        c.WriteMessage("\xc8\0\0\0{\"uid\": \"halvane\"}\0"s);
    });
    AgentRequest request = Request();
    AgentResponse response;
    ASSERT_EQ(SendAgentPipeRequest(request, response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"uid\": \"halvane\"}");
    EXPECT_EQ(seen, "GET\0/game/halvane\0Authorization:t\npid:7\n\0\0"s);
    EXPECT_FALSE(request.pipeChoice);
}

TEST_F(PipeTransportTest, ALongReplyArrivesInPiecesAndWhole) {
    // 82043 bytes of body, 4 of status and a NUL make 82048. Five full pieces carry 81920 of them,
    // so at least a sixth read is needed for the last 128.
    std::string body(5 * 0x4000 + 123, 'b');
    PipePeer peer(kWithPort, [&](platform::pipe::PipeConnection& c, const std::string&) {
        c.WriteMessage("\xc8\0\0\0"s + body + '\0');
    });
    AgentRequest request = Request();
    AgentResponse response;
    ASSERT_EQ(SendAgentPipeRequest(request, response), 0);
    EXPECT_EQ(response.body, body);
}

TEST_F(PipeTransportTest, TheOtherNameIsTriedOnceAndTheChoiceStays) {
    // Only the second name is served, so the first attempt fails at the open and the flip of
    // pipeChoice leads to this peer.
    PipePeer peer(kWithoutPort, [&](platform::pipe::PipeConnection& c, const std::string&) {
        c.WriteMessage("\xc8\0\0\0{}\0"s);
    });
    AgentRequest request = Request();
    AgentResponse response;
    ASSERT_EQ(SendAgentPipeRequest(request, response), 0);
    EXPECT_TRUE(request.pipeChoice);
    // The next send of the same request starts with the name that worked.
    ASSERT_EQ(SendAgentPipeRequest(request, response), 0);
    EXPECT_TRUE(request.pipeChoice);
    // One request per send. The flip happens only before a second attempt, so a send that succeeds
    // at once leaves the choice alone.
    EXPECT_EQ(peer.requests(), 2);
}

TEST_F(PipeTransportTest, FailedExchanges) {
    struct Case {
        const char* what;
        std::function<void(platform::pipe::PipeConnection&)> answer;
    } cases[] = {
        {"closed before replying", [](platform::pipe::PipeConnection&) {}},
        {"short reply", [](platform::pipe::PipeConnection& c) { c.WriteMessage("\xc8\0"s); }},
        {"empty reply", [](platform::pipe::PipeConnection& c) { c.WriteMessage(""); }},
        {"stalled", [](platform::pipe::PipeConnection&) {
             std::this_thread::sleep_for(std::chrono::milliseconds(700));
         }},
    };
    AgentExchangeLimits saved = GetAgentExchangeLimits();
    // Short limits keep the stalled case quick. The checks in the loop are all EXPECT, so the
    // limits are restored even when one fails.
    SetAgentExchangeLimits({1000, 300, 2000});
    for (const Case& c : cases) {
        PipePeer with(kWithPort, [&](platform::pipe::PipeConnection& connection,
                                     const std::string&) { c.answer(connection); });
        PipePeer without(kWithoutPort, [&](platform::pipe::PipeConnection& connection,
                                           const std::string&) { c.answer(connection); });
        AgentRequest request = Request();
        AgentResponse response;
        EXPECT_NE(SendAgentPipeRequest(request, response), 0) << c.what;
        // Each name is tried once per send, so a bad answer under the first name still leads to
        // the second, and neither gets a repeat.
        EXPECT_EQ(with.requests() + without.requests(), 2) << c.what;
    }
    SetAgentExchangeLimits(saved);

    // Nobody serves either name; a bad name or header is refused without trying.
    AgentRequest request = Request();
    AgentResponse response;
    EXPECT_NE(SendAgentPipeRequest(request, response), 0);
    request.pipeNameWithPort = request.pipeNameWithoutPort = "no pipe name";
    EXPECT_NE(SendAgentPipeRequest(request, response), 0);
    request = Request();
    // In the frame a newline ends a header, so this value would read as a second header "X:1". The
    // send is refused before a frame is built.
    request.headers["Authorization"] = "t\nX:1";
    EXPECT_NE(SendAgentPipeRequest(request, response), 0);
}

// A stopping caller (the goodbye) waits for a hung agent about half a second a name, not for
// the exchange's idle limit; a live agent still answers it.
TEST_F(PipeTransportTest, AStopEndsTheWaitForAHungAgent) {
    std::promise<void> release;
    // Shared, because two handlers on two threads wait for the same release. The wait in the
    // handler has a bound, so a failing test cannot hang for good.
    std::shared_future<void> released = release.get_future().share();
    auto hang = [&](platform::pipe::PipeConnection&, const std::string&) {
        released.wait_for(std::chrono::seconds(20));
    };
    {
        PipePeer with(kWithPort, hang);
        PipePeer without(kWithoutPort, hang);
        AgentRequest request = Request();
        request.stopped = [] { return true; };
        AgentResponse response;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(SendAgentPipeRequest(request, response), 0);
        // The stop is set from the start, so each name costs one shortened wait, and both together
        // must stay within the bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
        EXPECT_EQ(with.requests() + without.requests(), 2);
        // Must come before the block ends: the peers' destructors join threads that are still held
        // in hang.
        release.set_value();
    }
    PipePeer live(kWithPort, [](platform::pipe::PipeConnection& c, const std::string&) {
        c.WriteMessage("\xc8\0\0\0{}\0"s);
    });
    AgentRequest request = Request();
    // A stop shortens the wait for a reply but does not forbid the exchange, so an agent that
    // answers in time still succeeds.
    request.stopped = [] { return true; };
    AgentResponse response;
    ASSERT_EQ(SendAgentPipeRequest(request, response), 0);
    EXPECT_EQ(response.status, 200);
}

// A dispatcher that keeps what the client logs.
class LoggingDispatcher : public Zelvarn::NamedPipe::Dispatcher {
  public:
    explicit LoggingDispatcher(std::string name) : name_(std::move(name)) {}
    bool OnData(const char*, size_t, bool) override { return true; }
    void GetNextMessage(std::string& out) override { out = "GET\0/\0\0\0"s; }
    // With this RunClient would go on sending after each reply, so the class suits only exchanges
    // that are expected to fail.
    bool HasMore() override { return true; }
    std::string GetPipeName() override { return name_; }
    void Log(const char* format, ...) override {
        // vsnprintf cuts a longer line at 511 characters and ends it with a NUL.
        char text[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        log += text;
    }
    std::string log;

  private:
    std::string name_;
};

// Lets another user bind the pipe name first and checks that the client hangs up without writing.
// The client runs in a thread of its own while RunAs serves the socket as the other user, and the
// test ends by comparing what both sides saw.
TEST_F(PipeTransportTest, AServerOfAnotherUserIsNotTheAgent) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a pipe as another user";
    constexpr uid_t kNobody = 65534;
    std::string folder;
    ASSERT_EQ(platform::pipe::PipeFolder(&folder), 0u);
    std::string file;
    ASSERT_EQ(platform::pipe::PipeFileName(kWithPort, &file), 0u);
    const std::string path = folder + "/" + file;
    // Open the way into the pipe folder for the other user, who binds the name first.
    std::filesystem::path top = root_.path().parent_path().parent_path();
    // Each folder on the way needs search permission for others, or the other user cannot reach
    // the socket. The root folder is its own parent, which ends the loop. A closed folder is a
    // matter of the machine, hence a skip and not a failure.
    for (auto p = top; p != p.parent_path(); p = p.parent_path()) {
        struct stat status;
        if (::stat(p.c_str(), &status) != 0 || !(status.st_mode & S_IXOTH))
            GTEST_SKIP() << p << " cannot be passed by another user";
    }
    // 0711 lets others pass through without listing. The pipe folder itself gets 0777, because
    // bind creates a file there and needs write permission.
    for (auto p = std::filesystem::path(folder); p != top; p = p.parent_path())
        ::chmod(p.c_str(), 0711);
    ::chmod(folder.c_str(), 0777);

    std::string log;
    int result = -1;
    std::thread client([&] {
        // Waits up to 500 * 10 ms = 5 s for the other user's socket file to appear, so the client
        // does not look for the pipe too early.
        for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) usleep(10000);
        LoggingDispatcher dispatcher(kWithPort);
        result = Zelvarn::NamedPipe::RunClient(dispatcher);
        log = dispatcher.log;
    });
    // The results 2, 3 and 4 tell which step failed: bind, listen, or no client within 5 s.
    int served = zvtest::RunAs(kNobody, [&] {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
        if (::listen(fd, 4) != 0) return 3;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 5000) != 1) return 4;
        int connection = ::accept(fd, nullptr, nullptr);
        // recv gives 0 when the client has closed and 1 if a byte of a request came through, so
        // this end confirms that nothing was written.
        char byte;
        // The client hangs up without sending its request.
        return ::recv(connection, &byte, 1, 0) == 0 ? 0 : 1;
    });
    // log and result are written by the client thread and may be read only after this join.
    client.join();
    EXPECT_EQ(served, 0);
    EXPECT_EQ(result, -1);
    // -1 alone could mean a failed open or write; the log text shows that the ownership check was
    // what ended the exchange.
    EXPECT_NE(log.find("is served by another user (65534)"), std::string::npos) << log;
}

}  // namespace
}  // namespace Agent
