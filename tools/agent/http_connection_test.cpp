#include "http_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

namespace agent {
namespace {

using namespace std::chrono_literals;

// Both ends of a loopback TCP connection: the agent's and the client's.
struct Ends {
    int agent = -1, client = -1;
};

Ends Connect() {
    Ends ends;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
        ends.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small window, so that a reply the client does not take fills it soon.
        int small = 4096;
        ::setsockopt(ends.client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (::connect(ends.client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            ends.agent = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
    return ends;
}

// A client that keeps silent, stops part-way through its request, or does not take a long
// reply is given up once the quiet time has passed, and the connection ends.
TEST(HttpConnection, AQuietOrStalledClientIsGivenUp) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"require_pid": false, "faults": [{"path": "/long", "body": ")" +
                                  std::string(32 << 20, 'x') + R"("}]})",
                              &scenario, &error))
        << error;
    AgentService service(scenario, AgentIdentity{}, nullptr);
    const std::string token = service.TokenForTesting();
    struct Case {
        const char* what;
        std::string sent;
        const char* answer;  // the reply's start, before the silence
    } cases[] = {
        {"silent", "", ""},
        {"half a header", "GET /agent HTTP/1.1\r\nHost: a\r\n", ""},
        {"half a body", "POST /agent HTTP/1.1\r\nHost: a\r\nContent-Length: 40\r\n\r\n{\"opt", ""},
        {"answered, then silent", "GET /agent HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200"},
        {"not taking a long reply", "GET /long HTTP/1.1\r\nHost: a\r\nAuthorization: " + token + "\r\n\r\n",
         "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        Ends ends = Connect();
        ASSERT_GE(ends.agent, 0) << c.what;
        ASSERT_EQ(::write(ends.client, c.sent.data(), c.sent.size()), ssize_t(c.sent.size()));
        auto served = std::async(std::launch::async, [&] {
            ServeHttpConnection(&service, ends.agent, 300ms, {});
        });
        const bool ended = served.wait_for(20s) == std::future_status::ready;
        EXPECT_TRUE(ended) << c.what;
        std::string start(12, '\0');
        const std::string expected = c.answer;
        if (!expected.empty()) {
            EXPECT_EQ(::recv(ends.client, start.data(), start.size(), MSG_WAITALL), 12) << c.what;
            EXPECT_EQ(start, expected) << c.what;
        }
        ::shutdown(ends.client, SHUT_RDWR);  // lets a connection that hangs end, to go on
        served.wait();
        ::close(ends.client);
    }
}

}  // namespace
}  // namespace agent
