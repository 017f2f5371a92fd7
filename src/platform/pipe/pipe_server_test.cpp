/*
 * Runs pipe servers and clients against each other over real sockets and compares the result codes
 * they give. Where both ends must act at the same time, Accept runs on a second thread; elsewhere
 * the client opens first and the listen queue holds it until Accept. Two tests bind a bare socket
 * at a server's path to stand for a server that died. The tests use one pipe name, and the fixture
 * sets up a machine root anew for each of them.
 */
#include "platform/pipe/pipe_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/pipe/pipe_client.h"
#include "platform/pipe/pipe_errors.h"
#include "support/machine_root_support.h"
#include "support/run_as_support.h"
#include "support/temp_dir.h"

namespace platform::pipe {
namespace {

constexpr const char* kName = "\\\\.\\pipe\\zv\\pipe-test.pipe";

class PipeServerTest : public ::testing::Test {
  protected:
    // Must outlive the servers a test makes, since their socket files lie below the machine root;
    // as a fixture member it is destroyed after the test body's locals.
    zvtest::ScopedMachineRoot root_;
};

TEST_F(PipeServerTest, ClientAndServerExchangeAndKnowEachOther) {
    std::unique_ptr<PipeServer> server;
    ASSERT_EQ(PipeServer::Listen(kName, &server), kErrorSuccess);
    std::thread serving([&] {
        std::unique_ptr<PipeConnection> connection;
        // A failed ASSERT here returns from the lambda alone, so the limits of 5000 ms on both
        // sides keep the main thread from waiting forever for a reply.
        ASSERT_EQ(server->Accept(&connection, 5000), kErrorSuccess);
        EXPECT_EQ(connection->Peer().pid, ::getpid());
        std::string request;
        ASSERT_EQ(connection->ReadMessage(&request, 5000), kErrorSuccess);
        EXPECT_EQ(connection->WriteMessage("re: " + request), kErrorSuccess);
    });
    std::unique_ptr<PipeConnection> client;
    // Another spelling of the same name reaches the same server.
    ASSERT_EQ(OpenPipe("//./PIPE/zv//pipe-test.pipe", &client), kErrorSuccess);
    EXPECT_EQ(client->Peer().uid, ::geteuid());
    EXPECT_EQ(client->Peer().pid, ::getpid());
    // The explicit length of 3 keeps the zero byte in the message; built from the bare literal the
    // string would stop after "a".
    ASSERT_EQ(client->WriteMessage(std::string("a\0b", 3)), kErrorSuccess);
    std::string reply;
    ASSERT_EQ(client->ReadMessage(&reply, 5000), kErrorSuccess);
    // Four bytes of "re: " and the three sent make 7, so the zero byte has survived both
    // directions.
    EXPECT_EQ(reply, std::string("re: a\0b", 7));
    serving.join();
}

TEST_F(PipeServerTest, MissingGoneAndTakenNames) {
    std::unique_ptr<PipeConnection> client;
    EXPECT_EQ(OpenPipe(kName, &client), kErrorFileNotFound);
    EXPECT_EQ(OpenPipe("no pipe", &client), kErrorInvalidName);

    std::unique_ptr<PipeServer> server;
    ASSERT_EQ(PipeServer::Listen(kName, &server), kErrorSuccess);
    std::string path = server->Path();
    std::unique_ptr<PipeServer> second;
    EXPECT_EQ(PipeServer::Listen(kName, &second), kErrorAccessDenied);
    // Destroying the server must remove the socket file at once; the bind below would fail on a
    // path that still exists.
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A server that died leaves its file behind: nobody answers there, and the next server
    // takes the name over.
    int dead = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so the terminating zero that strcpy adds still fits in sun_path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    // bind creates the socket file and close does not remove it, which leaves just what a killed
    // server would.
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
    EXPECT_EQ(OpenPipe(kName, &client), kErrorFileNotFound);
    ASSERT_EQ(PipeServer::Listen(kName, &server), kErrorSuccess);
    // Succeeds with no Accept running, because the connection waits in the default queue of 16.
    EXPECT_EQ(OpenPipe(kName, &client), kErrorSuccess);
}

// Servers that start together over a file left by a dead one: one of them serves the name,
// the others are told it is taken, and the one serving stays reachable.
TEST_F(PipeServerTest, ServersStartingTogetherOverAStaleFileLeaveOneReachable) {
    // The first server only serves to learn the socket path; it is gone at the end of the block,
    // so round 0 can bind there.
    std::string path;
    {
        std::unique_ptr<PipeServer> first;
        ASSERT_EQ(PipeServer::Listen(kName, &first), kErrorSuccess);
        path = first->Path();
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    constexpr int kServers = 4;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int dead = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        // Needs the path to be free, which the last check of the round before has made sure of.
        ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(dead);
        std::unique_ptr<PipeServer> servers[kServers];
        // Every thread writes only its own slot of both arrays, and the joins come before the
        // first read, so no lock is needed.
        uint32_t results[kServers];
        std::vector<std::thread> starting;
        for (int i = 0; i < kServers; ++i)
            starting.emplace_back([&, i] { results[i] = PipeServer::Listen(kName, &servers[i]); });
        for (std::thread& t : starting) t.join();
        int serving = 0;
        for (int i = 0; i < kServers; ++i) {
            if (results[i] == kErrorSuccess) ++serving;
            else EXPECT_EQ(results[i], kErrorAccessDenied);
        }
        // Two successes would mean that one server had replaced the live socket of another; none
        // would mean that the stale file blocked them all.
        ASSERT_EQ(serving, 1);
        std::unique_ptr<PipeConnection> client;
        // A limit of 0 leaves no time for retries, so the winner must be reachable as soon as the
        // Listen calls have returned.
        ASSERT_EQ(OpenPipe(kName, &client, 0), kErrorSuccess);
        client.reset();
        for (auto& server : servers) server.reset();
        ASSERT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(PipeServerTest, BusyPipeIsWaitedForWithinTheLimit) {
    std::unique_ptr<PipeServer> server;
    // With no room to wait in, the first client not yet accepted makes the pipe busy.
    ASSERT_EQ(PipeServer::Listen(kName, &server, 0), kErrorSuccess);
    std::unique_ptr<PipeConnection> first, second;
    ASSERT_EQ(OpenPipe(kName, &first), kErrorSuccess);
    // With a limit of 0 the answer is that the pipe is busy; with a real limit, as below, it is a
    // time-out once that has run out.
    EXPECT_EQ(OpenPipe(kName, &second, 0), kErrorPipeBusy);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenPipe(kName, &second, 60), kErrorSemTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

    std::thread serving([&] {
        // The delay gives the open below time to find the pipe full; accepting the first client
        // then frees the place it waits for.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::unique_ptr<PipeConnection> accepted;
        EXPECT_EQ(server->Accept(&accepted, 1000), kErrorSuccess);
    });
    EXPECT_EQ(OpenPipe(kName, &second, 5000), kErrorSuccess);
    serving.join();
    std::unique_ptr<PipeConnection> none;
    // The thread took the first client and the second is already queued, so a limit of 0 is enough
    // here.
    EXPECT_EQ(server->Accept(&none, 0), kErrorSuccess);  // the second one
    EXPECT_EQ(server->Accept(&none, 10), kErrorSemTimeout);
}

TEST_F(PipeServerTest, LongMachineRootIsReachedThroughTheFolder) {
    zvtest::TempDir deep;
    // The two folders add 122 characters to the temporary path, more than the 108 bytes of
    // sun_path on Linux, so the full socket path cannot be given to bind or connect.
    std::string folder = deep.str() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    zvtest::ScopedEnv env("ZV_MACHINE_ROOT", folder);
    std::unique_ptr<PipeServer> server;
    ASSERT_EQ(PipeServer::Listen(kName, &server), kErrorSuccess);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(server->Path().rfind(folder + "/pipes/", 0), 0u);
    std::unique_ptr<PipeConnection> client, accepted;
    ASSERT_EQ(OpenPipe(kName, &client), kErrorSuccess);
    ASSERT_EQ(server->Accept(&accepted, 1000), kErrorSuccess);
    ASSERT_EQ(accepted->WriteMessage("deep"), kErrorSuccess);
    std::string message;
    ASSERT_EQ(client->ReadMessage(&message, 1000), kErrorSuccess);
    EXPECT_EQ(message, "deep");
}

TEST_F(PipeServerTest, ClientOfAnotherUserIsTurnedAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    constexpr uid_t kNobody = 65534;
    std::unique_ptr<PipeServer> server;
    ASSERT_EQ(PipeServer::Listen(kName, &server), kErrorSuccess);
    // Open the way to the socket for the other user; only the uid check stands in between.
    std::filesystem::path top = root_.path().parent_path().parent_path();
    // Climbs from top until a folder is its own parent, which is "/". One folder without search
    // permission for others would stop the client before it reached the socket, and the test would
    // prove nothing.
    for (auto p = top; p != p.parent_path(); p = p.parent_path()) {
        struct stat status;
        if (::stat(p.c_str(), &status) != 0 || !(status.st_mode & S_IXOTH))
            GTEST_SKIP() << p << " cannot be passed by another user";
    }
    // Mode 0711 lets others pass through a folder without listing it; top itself was checked above
    // and is left as it is.
    for (auto p = std::filesystem::path(server->Path()).parent_path(); p != top; p = p.parent_path())
        ::chmod(p.c_str(), 0711);
    ::chmod(server->Path().c_str(), 0777);
    std::thread serving([&] {
        std::unique_ptr<PipeConnection> connection;
        EXPECT_EQ(server->Accept(&connection, 5000), kErrorAccessDenied);
        EXPECT_EQ(connection, nullptr);
    });
    std::string path = server->Path();
    // The lambda answers 0 when the server hung up, 1 when a byte or an error came instead, and 2
    // when it could not connect at all.
    int result = zvtest::RunAs(kNobody, [&] {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
        char byte;
        // The server hangs up without a word.
        return ::recv(fd, &byte, 1, 0) == 0 ? 0 : 1;
    });
    serving.join();
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace platform::pipe
