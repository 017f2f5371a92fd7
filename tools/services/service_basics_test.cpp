/*
 * Starts three service programs, stops each with SIGTERM and with SIGINT, and checks that it
 * leaves normally: exit code 0, port closed, request logged, nothing on standard error. A run has
 * a fixed order: start the server in a fresh folder, open a connection that stays idle, exchange
 * one request, send the signal, wait for the exit and only then read the log. Reading an answer
 * and waiting for the exit both have time limits, so a service that falls silent or runs on fails
 * the test instead of blocking it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/collector_support.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A connection to the service, or -1.
int Connect(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Sends REQUEST and reads the answer until the service closes the connection (10 s at most).
std::string Exchange(const std::string& address, uint16_t port, const std::string& request) {
    const int fd = Connect(address, port);
    if (fd < 0) return {};
    std::string answer;
    // A short or failed write leaves the answer empty, which the caller's check for a status line
    // then reports.
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        char buffer[4096];
        for (pollfd ready{fd, POLLIN, 0}; Clock::now() < deadline;) {
            // Short waits of 100 ms let the loop look at the deadline again even when the service
            // sends nothing.
            if (poll(&ready, 1, 100) <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// The wait status once the process ended, or -1 (and it is killed) when it runs on past LIMIT.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
        // WNOHANG makes waitpid return 0 while the process runs, so the loop keeps control of the
        // time.
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // After the kill the process is still collected, so none is left as a zombie or running into
    // the next round.
    waitpid(pid, &status, 0);
    return -1;
}

// Each service, stopped by SIGTERM or SIGINT, ends normally (listener closed, its sessions
// ended, even one a client holds open and idle) with the request it answered just before in
// its log.
TEST(ServiceStop, SignalsEndTheServicesNormallyWithTheirLogComplete) {
    struct Program {
        const char* name;
        const char* binary;
        std::vector<std::string> arguments;  // DIR stands for the test's folder
        const char* method;
        const char* log;  // below DIR
    } programs[] = {
        {"download_server", ZV_DOWNLOAD_SERVER, {"--root", "DIR", "--log", "DIR/requests.log"},
         "GET", "requests.log"},
        {"patch_service", ZV_PATCH_SERVICE, {"--config", "DIR/config.json", "--log", "DIR/requests.log"},
         "POST", "requests.log"},
        {"analytics_collector", ZV_COLLECTOR, {"--out", "DIR", "--port", "0"}, "POST",
         "requests.log"},
    };
    const std::string address = zvtest::TestLoopbackAddress();
    for (const Program& program : programs) {
        for (int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(program.name) + " " + strsignal(signal));
            zvtest::TempDir dir;
            std::ofstream(dir / "config.json") << "{}";
            std::ofstream(dir / "before-stop") << "content";
            std::vector<std::string> arguments = {program.binary, "--address", address};
            for (std::string argument : program.arguments) {
                // Only a leading DIR is replaced: DIR/requests.log becomes the folder followed by
                // /requests.log, while --root stays as it is.
                if (argument.rfind("DIR", 0) == 0) argument = dir.str() + argument.substr(3);
                arguments.push_back(argument);
            }
            pid_t pid = -1;
            const uint16_t port =
                zvtest::StartListeningServer(arguments, dir.str() + "/stderr.log", &pid);
            ASSERT_NE(port, 0) << zvtest::ReadFile(dir / "stderr.log");

            // Sends nothing, so its session is still waiting for a request when the signal comes.
            const int idle = Connect(address, port);
            EXPECT_GE(idle, 0);
            const std::string answer =
                Exchange(address, port,
                         std::string(program.method) + " /before-stop HTTP/1.1\r\nHost: " + address +
                             "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
            EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer;

            ASSERT_EQ(kill(pid, signal), 0);
            const int status = WaitForExit(pid, std::chrono::seconds(5));
            // Closed only after the wait: closed earlier, it would end the session from the
            // client's side and hide a service that cannot do so itself.
            if (idle >= 0) close(idle);
            ASSERT_NE(status, -1) << "still running 5 s after the signal";
            EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }
            EXPECT_EQ(Connect(address, port), -1) << "still listening";
            // The process is gone, so nothing more can reach the log and no retry is needed.
            EXPECT_NE(zvtest::ReadFile(dir / program.log).find("path=/before-stop"),
                      std::string::npos)
                << zvtest::ReadFile(dir / program.log);
            EXPECT_EQ(zvtest::ReadFile(dir / "stderr.log"), "");
        }
    }
}

}  // namespace
