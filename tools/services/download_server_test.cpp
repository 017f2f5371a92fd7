/*
 * Checks, over raw sockets, what HTTP clients see of the loopback services. Some tests start the
 * real programs as child processes and find them through a port file, while the last test runs
 * server objects on detached threads of this process. GetStatus is the small client for complete
 * answers; the later tests open their own sockets because they must hold connections open, stay
 * silent or read slowly. Waits for an answer, a port file or a closed connection are bounded, so a
 * hung server shows up as a failed check instead of a stuck run.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download_server.h"
#include "patch_service.h"
#include "support/child_process_support.h"
#include "support/collector_support.h"
#include "support/download_server_support.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"

// POSIX leaves it to the program to declare this; posix_spawnp below hands it on, so the children
// get this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The status line's code of one GET, or 0 when no answer came within the time.
int GetStatus(const zvtest::HttpTestServer& server, const std::string& path, std::string* body) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    inet_pton(AF_INET, server.address().c_str(), &address.sin_addr);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + server.address() +
                                    "\r\nConnection: close\r\n\r\n";
        // A short write counts as no answer: the text stays empty and the function returns 0.
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            // One deadline covers the whole answer, so a server that sends a few bytes at a time
            // cannot stretch the wait beyond 10 seconds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                // The remaining time is tested before poll is called, because a negative timeout
                // would make poll wait without end.
                if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                // With "Connection: close" the server's end of stream marks the end of the answer;
                // a read error ends the loop the same way, and what has arrived is still looked at
                // below.
                if (n <= 0) break;
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    const size_t end = answer.find("\r\n\r\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Headers cut off before their blank line also give 0.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return 0;
    // The body is written only when the headers are complete; on a return of 0 the caller's string
    // keeps its old value.
    if (body) *body = answer.substr(end + 4);
    // "HTTP/1.1 " is 9 characters long, and atoi stops at the space after the code: "HTTP/1.1 403
    // Forbidden" gives 403.
    return std::atoi(answer.c_str() + 9);
}

// Only regular files are served; anything else under the root is refused at once.
TEST(DownloadServerProgram, ServesRegularFilesAndRefusesOthersWithoutWaiting) {
    zvtest::TempDir root;
    zvtest::Plant(root / "file.bin", zvtest::Planted::kFile, {}, "content");
    // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here. A
    // server that opened it that way would give no answer, and GetStatus would return 0 instead of
    // 403.
    zvtest::Plant(root / "pipe", zvtest::Planted::kFifo);
    zvtest::Plant(root / "folder", zvtest::Planted::kFolder);
    // The two links show that the target decides: the one to the file is served, the one to the
    // pipe is refused like the pipe itself.
    zvtest::Plant(root / "link.bin", zvtest::Planted::kLink, root / "file.bin");
    zvtest::Plant(root / "link.pipe", zvtest::Planted::kLink, root / "pipe");
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, root.str(), {},
                                          zvtest::TestLoopbackAddress());
    ASSERT_TRUE(server.ok());

    // A folder is answered like a missing name, with 404, while a pipe gets 403.
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/file.bin", 200},  {"/link.bin", 200}, {"/pipe", 403},
        {"/link.pipe", 403}, {"/folder", 404},   {"/missing", 404},
    };
    for (const Case& c : cases) {
        std::string body;
        EXPECT_EQ(GetStatus(server, c.path, &body), c.status) << c.path;
        // Only a 200 carries the file, so the text of the error answers is left open.
        if (c.status == 200) {
            EXPECT_EQ(body, "content") << c.path;
        }
    }
}

// A fault script that is no regular file is refused at once, not waited on or read as empty.
TEST(DownloadServerProgram, FaultScriptsMustBeRegularFiles) {
    zvtest::TempDir dir;
    zvtest::Plant(dir / "pipe", zvtest::Planted::kFifo);
    zvtest::Plant(dir / "folder", zvtest::Planted::kFolder);
    struct Case {
        const char* file;
        // The text need only occur somewhere in the child's error output, so a prefix or a usage
        // line around it does no harm.
        const char* error;
    } cases[] = {
        {"pipe", "cannot read pipe: it is not a regular file"},
        {"folder", "cannot read folder: it is a folder"},
        {"missing", "cannot read missing: No such file or directory"},
    };
    for (const Case& c : cases) {
        // A child that waited on the pipe would use up the 10 seconds instead of ending with code
        // 2. The bare file names keep the temporary folder's path out of the expected messages.
        zvtest::ChildResult result = zvtest::RunChild(
            {ZV_DOWNLOAD_SERVER, "--root", ".", "--faults", c.file, "--port-file", "port"}, dir.str(),
            std::chrono::seconds(10));
        EXPECT_EQ(result.exitCode, 2) << c.file << " " << result.output;
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
        // No port file means that the program gave up before it announced a port.
        EXPECT_FALSE(fs::exists(dir / "port")) << c.file;
    }
}

// A server out of descriptors waits for one to come free instead of spinning on the
// connection it cannot take; one that can start no thread for a connection closes it instead
// of ending. Either takes the next client once the others have gone.
TEST(LoopbackServices, OutOfDescriptorsOrThreadsTheyWaitAndLive) {
#if defined(ZV_SANITIZE)
    // GTEST_SKIP returns from the test, so nothing below runs in such a build.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors and address space, which this "
                    "test takes away";
#endif
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "file.bin", "content");
    zvtest::WriteFile(dir / "config.json", "{}");
    const std::string address = zvtest::TestLoopbackAddress();
    // Only the arguments that differ are listed; address and port file are added to each command
    // further down.
    const std::vector<std::string> programs[] = {
        {ZV_DOWNLOAD_SERVER, "--root", dir.str()},
        {ZV_PATCH_SERVICE, "--config", (dir / "config.json").string()},
        {ZV_COLLECTOR, "--port", "0"},
    };
    // 24 descriptors are fewer than the 60 clients opened below. The address space limit is about
    // 100 MB: with the common 8 MiB thread stack, fewer than 12 stacks would fit even if the
    // program itself took nothing, so one thread per client cannot be had.
    struct Limit {
        const char* option;
        bool spinning;  // what to look for: CPU spent while out of it
    } limits[] = {{"--nofile=24:24", true}, {"--as=100000000", false}};
    for (const Limit& limit : limits) {
        for (const auto& program : programs) {
            SCOPED_TRACE(std::string(limit.option) + " " + program[0]);
            // The file left by the previous round would satisfy the wait below at once and give
            // the port of a server that has ended.
            fs::remove(dir / "port");
            // prlimit sets the limit on itself and then becomes the given program. The limit
            // therefore spares this test process, and the spawned pid is the server's own, as the
            // CPU reading, the signal and waitpid need.
            std::vector<std::string> words = {"prlimit", limit.option};
            words.insert(words.end(), program.begin(), program.end());
            words.insert(words.end(), {"--address", address, "--port-file", (dir / "port").string()});
            // These pointers lead into the strings of words, so words must not change from here
            // until the spawn. The list has to end with a null pointer.
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // Descriptor 1 is the child's standard output, which is dropped; its error output
            // still reaches the test log.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            pid_t pid = -1;
            ASSERT_EQ(posix_spawnp(&pid, "prlimit", &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            // Connecting makes sense only once the port is known, and the file's appearance is the
            // sign for that.
            ASSERT_TRUE(zvtest::WaitFor([&] { return fs::exists(dir / "port"); }, std::chrono::seconds(10)))
                << program[0];
            const int port = std::stoi(zvtest::ReadFile(dir / "port"));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address.c_str(), &to.sin_addr);
            std::vector<int> clients;
            // The kernel can complete a connection before the server accepts it, so connect may
            // succeed even for clients the server has no descriptor for.
            for (int i = 0; i < 60; ++i) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0)
                    << program[0] << ": " << std::strerror(errno);
                clients.push_back(fd);
            }
            // Gives the server time to take clients up to its limit, so that the CPU reading
            // covers the state after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (limit.spinning) {
                // Ticks are compared with half of what one second holds: at 100 ticks a second a
                // busy loop gains about 100, and the check allows fewer than 50.
                const long before = zvtest::CpuTicks(pid);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                // A spinning accept loop takes the whole second.
                EXPECT_LT(zvtest::CpuTicks(pid) - before, sysconf(_SC_CLK_TCK) / 2) << program[0];
            }
            for (int fd : clients) close(fd);
            // Descriptors free again: a client is answered once the closed ones' sessions have
            // ended (on a loaded machine that takes a moment).
            std::string answer;
            // Each try uses a new connection and waits at most 2 seconds for its reply. Any status
            // will do, since only the 8 characters "HTTP/1.1" are compared: not every program here
            // serves /file.bin, and the question is only whether it answers. The ninth byte of
            // head stays zero and ends the string.
            const bool answered = zvtest::WaitFor([&] {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                char head[9] = {};
                if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                    const std::string request =
                        "GET /file.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
                    pollfd ready{fd, POLLIN, 0};
                    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
                        poll(&ready, 1, 2000) == 1 && read(fd, head, 8) == 8)
                        answer = head;
                }
                // Closed on every path, or the failed tries would pile up connections on the
                // server that is meant to recover.
                close(fd);
                return answer == "HTTP/1.1";
            }, std::chrono::seconds(10));
            EXPECT_TRUE(answered) << program[0] << ": last answer \"" << answer << "\", running: "
                                  << (kill(pid, 0) == 0);
            // The child is ended and reaped before the next round, so no two of these servers run
            // side by side.
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
}

// Started for the rest of the process: Run accepts until the process ends.
template <class Server, class Options>
Server* StartForever(Options options) {
    // Never deleted: the detached thread goes on using the object until the process ends.
    auto* server = new Server(std::move(options));
    std::string error;
    // Listening comes before the thread starts, so the caller can read the port and connect at
    // once, even if Run has not got as far as accepting.
    if (!server->Listen(&error)) {
        // ASSERT macros need a function that returns void, so the failure is recorded here and the
        // null pointer leaves it to the caller to stop.
        ADD_FAILURE() << error;
        return nullptr;
    }
    std::thread([server] { server->Run(); }).detach();
    return server;
}

// A client that keeps silent, stops part-way through its request or does not take a long reply
// is given up after the quiet time: the connection ends, its thread is free again.
TEST(LoopbackServices, AQuietOrStalledClientIsGivenUp) {
    zvtest::TempDir dir;
    // 33,554,432 bytes, far more than the socket buffers on both sides are expected to hold, so a
    // client that does not read brings the server's sending to a halt.
    const std::string large(32 << 20, 'x');
    zvtest::WriteFile(dir / "large.bin", large);
    services::ServerOptions download;
    download.root = dir.str();
    download.address = zvtest::TestLoopbackAddress();
    // Short against the 2 seconds a client pauses and the 10 seconds it waits for the end, so a
    // slow machine does not change the outcome.
    download.quiet = std::chrono::milliseconds(300);
    services::PatchServiceOptions patch;
    patch.address = zvtest::TestLoopbackAddress();
    patch.quiet = std::chrono::milliseconds(300);
    auto* files = StartForever<services::DownloadServer>(download);
    auto* versions = StartForever<services::PatchService>(patch);
    ASSERT_TRUE(files && versions);
    struct Case {
        const char* what;
        // Points into the server object, which StartForever keeps for good.
        const std::string* address;
        uint16_t port;
        std::string sent;
        bool reading;  // false: the client takes nothing for a while
    } cases[] = {
        {"download, silent", &files->address(), files->port(), "", true},
        {"download, half a header", &files->address(), files->port(), "GET /large.bin HTTP/1.1\r\n", true},
        {"download, long reply not taken", &files->address(), files->port(),
         "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n", false},
        {"patch, silent", &versions->address(), versions->port(), "", true},
        {"patch, half a body", &versions->address(), versions->port(),
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n<vers", true},
    };
    for (const Case& c : cases) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive buffer limits what the kernel takes in on the client's behalf. It is set
        // before connecting, because the TCP window scale is agreed on during the handshake.
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(c.port);
        inet_pton(AF_INET, c.address->c_str(), &to.sin_addr);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << c.what;
        // For the silent cases this writes nothing and expects 0.
        ASSERT_EQ(write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        // Longer than the quiet time of 300 ms, so the server has to give up while its reply is
        // stuck.
        if (!c.reading) std::this_thread::sleep_for(std::chrono::seconds(2));
        // Whatever came, then the end, well before the whole file could.
        size_t received = 0;
        bool ended = false;
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            // Ten seconds without data or an end leave ended false, which fails the case.
            if (poll(&ready, 1, 10000) != 1) break;
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // A reset counts as an end just as a normal close does; either shows that the server
            // let go.
            if (n <= 0) {
                ended = true;
                break;
            }
            received += static_cast<size_t>(n);
        }
        EXPECT_TRUE(ended) << c.what;
        // A server that had merely waited and then sent the whole file would also close in the
        // end; the byte count tells it apart from one that gave up.
        EXPECT_LT(received, large.size()) << c.what;
        close(fd);
    }
}

}  // namespace
