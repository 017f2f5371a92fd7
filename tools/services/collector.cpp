/*
 * Accepts HTTP connections on a loopback listener and keeps what is posted: the raw body in a
 * numbered file, a line in the log and a line on the terminal. Listen must succeed before Run,
 * which hands each connection to Serve through ServeOnThread until Stop is called. Serve reads
 * requests in order and passes each POST to Record. Connections share the counter, the files and
 * the output, so Record does that work under one lock.
 */
#include "collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "http_text.h"
#include "message_decoding.h"
#include "quiet_stream.h"
#include "platform/file/safe_open.h"
#include "service_basics.h"

namespace services {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// 1048576 bytes. The parser reports a larger body as an error, so it is never held whole in
// memory.
constexpr size_t kBodyLimit = 1 << 20;

// write may take only part of the data, so the loop goes on from where it stopped. A signal is no
// failure; on any other error errno is left for the caller's message.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// One connection: requests in order until the client closes.
void Serve(Collector& collector, int fd, std::chrono::milliseconds quiet) {
    tcp::socket socket(IoContext());
    boost::system::error_code ec;
    // From here on the socket owns the descriptor. If the hand-over fails it does not, so the
    // descriptor is closed by hand.
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        close(fd);
        return;
    }
    QuietLimitedStream stream(socket, quiet);
    // Lives across requests: a read may fetch the start of the next request too, and those bytes
    // must be there for the next round.
    boost::beast::flat_buffer buffer;
    for (;;) {
        // A Beast parser handles one message only, so each round needs a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        http::read(stream, buffer, parser, ec);
        if (ec == http::error::body_limit) {
            // Said and answered, not dropped in silence: the client learns it was refused.
            std::fprintf(stderr, "analytics_collector: refused a %s to %s: its body is over %zu bytes\n",
                         EscapeLogValue(parser.get().method_string()).c_str(),
                         EscapeLogValue(parser.get().target()).c_str(), kBodyLimit);
            http::response<http::string_body> refused{http::status::payload_too_large, 11};
            // The rest of the body is still unread, so the next request could not be found on this
            // connection.
            refused.keep_alive(false);
            refused.prepare_payload();
            http::write(stream, refused, ec);
            // Closing a TCP socket with unread input can reset the connection and cost the client
            // the answer just written.
            stream.Drain();
            break;
        }
        // Also the normal end, when the client has closed the connection between requests.
        if (ec) break;
        const http::request<http::string_body>& request = parser.get();
        http::response<http::string_body> response;
        response.version(11);
        response.keep_alive(request.keep_alive());
        if (request.method() == http::verb::post) {
            std::string fields;
            std::string type;
            for (const auto& field : request) {
                // Header names are case-insensitive in HTTP, so they are compared and logged in
                // lower case. If the type header comes twice, the last one counts.
                std::string name = LowerAscii(std::string(field.name_string()));
                if (name == "irrh-x-proto-message-type") type = std::string(field.value());
                // Each field brings its own leading tab, so Record can append the whole string to
                // its line without a separator.
                fields += "\th:" + EscapeLogValue(name) + "=" + EscapeLogValue(field.value());
            }
            // Recorded before the answer goes out, so a client that has its 200 can expect the
            // request to be in the log.
            collector.Record(std::string(request.method_string()), std::string(request.target()),
                             fields, type, request.body());
            response.result(http::status::ok);
        } else {
            response.result(http::status::method_not_allowed);
            // HTTP requires a 405 answer to name the methods that are allowed.
            response.set(http::field::allow, "POST");
        }
        // Sets the content length even for the empty body; without it a client on a kept
        // connection could not tell where the answer ends.
        response.prepare_payload();
        http::write(stream, response, ec);
        if (ec || !request.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

}  // namespace

Collector::Collector(CollectorOptions options) : options_(std::move(options)) {}

Collector::~Collector() {
    if (listener_ >= 0) close(listener_);
}

// The folder and the log are checked before the port is opened, so a wrong folder fails without
// ever accepting a client. An empty folder name skips both.
bool Collector::Listen(std::string* error) {
    if (!options_.outDir.empty()) {
        struct stat info {};
        if (stat(options_.outDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            *error = "the output folder does not exist: " + options_.outDir;
            return false;
        }
        if (!log_.Open(options_.outDir + "/requests.log", error)) return false;
    }
    listener_ = OpenLoopbackListener(options_.address, options_.port, 128, &port_, error);
    return listener_ >= 0;
}

void Collector::Run() {
    for (;;) {
        // Sets close-on-exec in the same call, so no child process started by another thread can
        // inherit the connection in between.
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Tested before the result is looked at, because Stop makes accept return. A connection
        // that arrived at that moment is closed unanswered.
        if (stopping_) {
            if (connection >= 0) close(connection);
            break;
        }
        if (connection < 0) {
            // Errors such as running out of descriptors last a while, and without the pause the
            // loop would spin at full speed.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ServeOnThread(connection, [this, connection] { Serve(*this, connection, options_.quiet); });
    }
}

void Collector::Stop() {
    // Set before the wake-up, or Run could take the ended accept for an ordinary error and go
    // round again.
    stopping_ = true;
    // Wakes the accept; the listener closes with the service.
    shutdown(listener_, SHUT_RDWR);
}

uint64_t Collector::Record(const std::string& method, const std::string& target,
                           const std::string& headerFields, const std::string& type,
                           const std::string& body) {
    std::string decoded;
    // Done before the lock is taken, so that a long message does not hold up other connections.
    bool ok = DecodeAnalyticsMessage(type, body, &decoded);
    // Held to the end, so that number, body file, log line and terminal line of a request stay
    // together and come in the order of the numbers.
    std::lock_guard<std::mutex> hold(lock_);
    uint64_t number = ++count_;
    if (!options_.outDir.empty()) {
        std::string path = options_.outDir + "/" + std::to_string(number) + ".body";
        // Truncates, so a file of the same name from before does not leave its tail behind a
        // shorter body.
        int fd = platform::SafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool kept = fd >= 0 && WriteAll(fd, body.data(), body.size());
        // close can report a write error that came late, so its result counts as well.
        if (fd >= 0 && close(fd) != 0) kept = false;
        // A lost body is only reported; the request still gets its log line and its number.
        if (!kept)
            std::fprintf(stderr, "analytics_collector: cannot keep the body of request %llu as %s: %s\n",
                         static_cast<unsigned long long>(number), path.c_str(), std::strerror(errno));
    }
    // The size is that of the raw body, before decoding. A message that could not be decoded is
    // marked by the field name "undecoded" with an empty value.
    log_.Write("n=" + std::to_string(number) + "\tt=" + std::to_string(UnixMilliseconds()) +
               "\tmethod=" + EscapeLogValue(method) + "\tpath=" + EscapeLogValue(target) +
               headerFields + "\tbodysize=" + std::to_string(body.size()) +
               "\ttype=" + EscapeLogValue(type) + (ok ? "\tdecoded=" : "\tundecoded=") +
               EscapeLogValue(ok ? decoded : ""));
    // Escaped, so that nothing a client sends reaches the terminal as control bytes.
    std::printf("#%llu %s %s %s %s\n", static_cast<unsigned long long>(number),
                EscapeLogValue(method).c_str(), EscapeLogValue(target).c_str(),
                type.empty() ? "(no type)" : EscapeLogValue(type).c_str(),
                ok ? ("{" + EscapeLogValue(decoded) + "}").c_str() : "(not a known message)");
    // Output to a pipe or file is buffered in blocks, so without this the line would show up late.
    std::fflush(stdout);
    return number;
}

}  // namespace services
