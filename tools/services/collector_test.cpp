/*
 * Checks the collection server from two sides: the CollectorProgram tests start the built program
 * as a child process and look at its exit codes, answers and recorded requests, while the
 * Collector tests drive the class inside the test process. Requests go out over plain sockets, so
 * a test can send a broken-off request as easily as a whole one. Post builds the text of a
 * request, and Exchange sends it and gives back the status line for comparison.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "collector.h"
#include "support/child_process_support.h"
#include "support/collector_support.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Sends one request on a new connection and answers the first line of the reply.
std::string Exchange(const std::string& address, uint16_t port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // Stays empty when the connection, the write or the read fails, so such a fault shows up as a
    // mismatch with the expected status line.
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[512];
        // One read of up to 512 bytes is taken, as just the status line is wanted. Without a
        // "\r\n" in it, find gives npos and substr keeps all that came.
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) reply.assign(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return reply.substr(0, reply.find("\r\n"));
}

// Content-Length comes from the body's own size, so "x" sends 1 and a body with zero or non-text
// bytes is still counted right.
std::string Post(const std::string& type, const std::string& body) {
    return "POST /submit/HLVN_APP HTTP/1.1\r\nHost: c\r\nirrh-x-proto-message-type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

TEST(CollectorProgram, HelpAndClearErrors) {
    zvtest::TempDir dir;
    zvtest::ChildResult help = zvtest::RunChild({ZV_COLLECTOR, "--help"}, dir.str(), 10s);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--out DIR"), std::string::npos);
    // The error is a part of the text expected on standard error, so the cases do not depend on
    // the program's name before it. The exit code must be 2 for each of them.
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--address", "10.1.2.3"}, "loopback"},
        {{"--address", "localhost"}, "loopback"},
        {{"--port", "70000"}, "bad port 70000"},
        {{"--port"}, "missing value for --port"},
        {{"--out", "missing"}, "the output folder does not exist: missing"},
        {{"--verbose"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {ZV_COLLECTOR};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        zvtest::ChildResult result = zvtest::RunChild(argv, dir.str(), 10s);
        EXPECT_EQ(result.exitCode, 2) << c.error;
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
    }
}

TEST(CollectorProgram, RecordsPostsAndSaysWhatItCouldNotDecode) {
    zvtest::CollectorProcess collector(ZV_COLLECTOR, zvtest::TestLoopbackAddress(), 0);
    ASSERT_TRUE(collector.ok());
    const std::string& address = collector.address();
    EXPECT_EQ(Exchange(address, collector.port(), "GET / HTTP/1.1\r\nHost: c\r\n\r\n"),
              "HTTP/1.1 405 Method Not Allowed");
    // A SessionGenerate of session 2 and uuid "u".
    EXPECT_EQ(Exchange(address, collector.port(),
                       Post("HLVN.BI.SessionGenerate", std::string("\x08\x02\x1a\x01u", 5))),
              "HTTP/1.1 200 OK");
    // A lone 0xff has its continuation bit set and nothing after it, so no field can be read. The
    // client still gets 200; the failure shows only in the record.
    EXPECT_EQ(Exchange(address, collector.port(), Post("HLVN.BI.SessionGenerate", "\xff")),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(Exchange(address, collector.port(), Post("Other.Type", "x")), "HTTP/1.1 200 OK");
    // A body over the limit is refused with an answer, not dropped.
    EXPECT_EQ(Exchange(address, collector.port(), Post("Other.Type", std::string((1 << 20) + 1, 'y'))),
              "HTTP/1.1 413 Payload Too Large");

    // Five requests were sent but three are expected: the GET and the oversized POST are answered
    // without being recorded, so requests[0] is the first POST.
    auto requests = collector.WaitForRequests(3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/submit/HLVN_APP");
    EXPECT_TRUE(requests[0].decoded);
    EXPECT_EQ(requests[0].text, "session_id: 2 uuid: \"u\"");
    EXPECT_EQ(requests[1].body, "\xff");
    EXPECT_FALSE(requests[1].decoded);
    EXPECT_EQ(requests[2].type, "Other.Type");
    EXPECT_FALSE(requests[2].decoded);
}

// A body that cannot be kept is said so, not lost in silence; the request is still recorded.
TEST(Collector, SaysWhenABodyCannotBeKept) {
    zvtest::TempDir out;
    // A folder standing where the body file of request 1 belongs makes that file impossible to
    // write. Record is called without Listen, so no socket takes part in this test.
    zvtest::Plant(out / "1.body", zvtest::Planted::kFolder);
    services::CollectorOptions options;
    options.outDir = out.str();
    services::Collector collector(options);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(collector.Record("POST", "/submit/HLVN_APP", "", "Other.Type", "x"), 1u);
    EXPECT_EQ(collector.Record("POST", "/submit/HLVN_APP", "", "Other.Type", "y"), 2u);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("cannot keep the body of request 1 as " + (out / "1.body").string()),
              std::string::npos)
        << errors;
    // The second body has a free name, so a message about it would mean that the first failure had
    // spread.
    EXPECT_EQ(errors.find("request 2"), std::string::npos) << errors;
    EXPECT_EQ(zvtest::ReadFile(out / "2.body"), "y");
}

// A client that keeps silent or stops part-way through its POST is given up after the quiet
// time; the collector goes on answering others.
TEST(Collector, AQuietOrStalledClientIsGivenUp) {
    services::CollectorOptions options;
    options.address = zvtest::TestLoopbackAddress();
    options.port = 0;
    // Short beside the 10 seconds that poll waits below, so a slow machine does not fail the test.
    options.quiet = std::chrono::milliseconds(300);
    // Run accepts until the process ends, so the collector stays for the rest of it.
    auto* collector = new services::Collector(options);
    std::string error;
    ASSERT_TRUE(collector->Listen(&error)) << error;
    std::thread([collector] { collector->Run(); }).detach();
    // The empty string is the client that never speaks. The first 60 characters of the POST end
    // inside the name of its third line, the message type header, so the server is left waiting
    // for the rest of the headers.
    for (const std::string& sent : {std::string(), Post("Other.Type", "xyz").substr(0, 60)}) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(collector->port());
        inet_pton(AF_INET, options.address.c_str(), &to.sin_addr);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        pollfd ready{fd, POLLIN, 0};
        char byte;
        // The socket turns readable when the server closes it; read then gives 0 for an orderly
        // end or -1 for a reset. A byte read here would be an answer, which neither client may
        // get.
        EXPECT_EQ(poll(&ready, 1, 10000), 1) << sent;
        EXPECT_LE(read(fd, &byte, 1), 0) << sent;
        close(fd);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Exchange(options.address, collector->port(), Post("Other.Type", "x")), "HTTP/1.1 200 OK");
    testing::internal::GetCapturedStdout();
}

}  // namespace
