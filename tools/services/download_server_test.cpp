#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/child_process_support.h"
#include "support/collector_support.h"
#include "support/download_server_support.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"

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
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    const size_t end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return 0;
    if (body) *body = answer.substr(end + 4);
    return std::atoi(answer.c_str() + 9);
}

// Only regular files are served; anything else under the root is refused at once.
TEST(DownloadServerProgram, ServesRegularFilesAndRefusesOthersWithoutWaiting) {
    zvtest::TempDir root;
    zvtest::Plant(root / "file.bin", zvtest::Planted::kFile, {}, "content");
    zvtest::Plant(root / "pipe", zvtest::Planted::kFifo);
    zvtest::Plant(root / "folder", zvtest::Planted::kFolder);
    zvtest::Plant(root / "link.bin", zvtest::Planted::kLink, root / "file.bin");
    zvtest::Plant(root / "link.pipe", zvtest::Planted::kLink, root / "pipe");
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, root.str(), {},
                                          zvtest::TestLoopbackAddress());
    ASSERT_TRUE(server.ok());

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
        const char* error;
    } cases[] = {
        {"pipe", "cannot read pipe: it is not a regular file"},
        {"folder", "cannot read folder: it is a folder"},
        {"missing", "cannot read missing: No such file or directory"},
    };
    for (const Case& c : cases) {
        zvtest::ChildResult result = zvtest::RunChild(
            {ZV_DOWNLOAD_SERVER, "--root", ".", "--faults", c.file, "--port-file", "port"}, dir.str(),
            std::chrono::seconds(10));
        EXPECT_EQ(result.exitCode, 2) << c.file << " " << result.output;
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
        EXPECT_FALSE(fs::exists(dir / "port")) << c.file;
    }
}

}  // namespace
