/*
 * Accepts loopback connections and answers the HTTP requests on them, with scripted delays,
 * statuses, bodies and drops. Listen has to succeed before Run, which hands each accepted
 * descriptor to Serve on a thread; Serve loops over the requests of that connection. The
 * connections share the request counter, guarded by lock_, the log, and the options, which Serve
 * only reads. Stop sets an atomic flag and wakes the accept in Run.
 */
#include "patch_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "http_text.h"
#include "quiet_stream.h"
#include "service_basics.h"
#include "platform/file/safe_open.h"

namespace services {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Content-Length lets the client find the end of the body on a connection that stays open. A write
// error comes back as false instead of an exception, and Serve then ends the connection.
bool Send(QuietLimitedStream& socket, int status, const std::string& contentType,
          const std::string& body, bool keepAlive) {
    std::string text = ResponseStart(status, "zelvarn-patch-service", UnixMilliseconds() / 1000) +
                       "Content-Type: " + contentType +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n" +
                       body;
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(text), ec);
    return !ec;
}

}  // namespace

PatchService::PatchService(PatchServiceOptions options) : options_(std::move(options)) {}

PatchService::~PatchService() {
    if (listener_ >= 0) close(listener_);
}

bool PatchService::Listen(std::string* error) {
    // The log is opened first, so a bad log path fails before a port is taken.
    if (!options_.logFile.empty() && !log_.Open(options_.logFile, error)) return false;
    listener_ = OpenLoopbackListener(options_.address, options_.port, 64, &port_, error);
    return listener_ >= 0;
}

void PatchService::Run() {
    for (;;) {
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Checked before the accept result, because Stop makes accept4 fail and that must not
        // reach the fatal error below. A connection that slipped in at the same moment is closed
        // unanswered.
        if (stopping_) {
            if (connection >= 0) close(connection);
            break;
        }
        if (connection < 0) {
            // A signal or a client that left early says nothing about the listener, so accepting
            // goes on at once.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: an immediate retry would likely fail again and spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                PauseAfterFailedAccept(errno);
                continue;
            }
            std::fprintf(stderr, "patch_service: accept: %s\n", std::strerror(errno));
            std::exit(1);
        }
        ServeOnThread(connection, [this, connection] { Serve(connection); });
    }
}

void PatchService::Stop() {
    // Set before the shutdown, so that Run sees the flag when it wakes.
    stopping_ = true;
    // Wakes the accept; the listener closes with the service.
    shutdown(listener_, SHUT_RDWR);
}

// Counting starts at 1 to match the steps of the configuration; Serve uses 0 for requests that are
// not a POST.
uint64_t PatchService::NextRequestNumber() {
    std::lock_guard lock(lock_);
    return ++requests_;
}

void PatchService::Serve(int fd) {
    tcp::socket socket(IoContext());
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    // The socket has not taken over the descriptor if assign fails, so it is closed by hand.
    if (ec) {
        close(fd);
        return;
    }
    QuietLimitedStream stream(socket, options_.quiet);
    // Lives across requests, since a read may already hold the start of the next one. The parser
    // is made anew for each message.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(1 << 20);
        http::read(stream, buffer, parser, ec);
        if (ec) {
            // Errors of the HTTP category, such as bad syntax or a body over 1 MiB, are answered
            // with 400. A normal end of the stream and socket errors get no answer.
            if (ec != http::error::end_of_stream &&
                ec.category() == make_error_code(http::error::end_of_stream).category()) {
                Send(stream, 400, "text/plain", "bad request\n", false);
            }
            break;
        }
        const http::request<http::string_body>& request = parser.get();
        bool post = request.method() == http::verb::post;
        uint64_t number = post ? NextRequestNumber() : 0;

        std::string line = "t=" + std::to_string(UnixMilliseconds()) +
                           "\tmethod=" + EscapeLogValue(request.method_string()) +
                           "\tpath=" + EscapeLogValue(request.target()) +
                           "\tn=" + std::to_string(number);
        for (const auto& field : request)
            line += "\th:" + LowerAscii(field.name_string()) + "=" + EscapeLogValue(field.value());
        line += "\tbodysize=" + std::to_string(request.body().size()) +
                "\tbody=" + EscapeLogValue(request.body());
        // Written before the plan is carried out, so a request that will be dropped is logged too.
        log_.Write(line);

        bool keepAlive = request.keep_alive();
        if (!post) {
            if (!Send(stream, 405, "text/plain", "the version query is a POST\n", keepAlive))
                break;
            if (!keepAlive) break;
            continue;
        }
        PatchPlan plan = PlanForRequest(options_.config, number);
        // The wait comes before the drop, so a plan with both holds the connection and then closes
        // it.
        if (plan.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));
        if (plan.drop) break;

        std::string body;
        std::string type = "text/xml";
        int status = plan.status;
        PatchRecords records;
        // A scripted body wins over everything else: it goes out with the plan's status, and the
        // query is not even parsed. Next comes a scripted status other than 200, with a short
        // text. Only without either is the reply built.
        if (plan.hasBody) {
            body = plan.body;
        } else if (status != 200) {
            body = "status " + std::to_string(status) + "\n";
            type = "text/plain";
        } else if (!ParsePatchRequest(request.body(), &records)) {
            status = 400;
            body = "the body is not a version query\n";
            type = "text/plain";
        } else {
            body = BuildPatchReply(options_.config, records);
        }
        if (!Send(stream, status, type, body, keepAlive) || !keepAlive) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

}  // namespace services
