/*
 * Serves the files of one folder over HTTP and spoils its answers as a fault plan says.
 * DownloadServer::Run accepts connections and gives each a thread with a Session, which reads
 * requests in turn, numbers and logs each, asks for its plan and then sends a short text answer or
 * the file. Sessions share the server's request counts, its total of body bytes and its listener
 * state. A refusal is begun by a session but carried out by Run, which closes the listener and
 * later opens it again. Listen must have succeeded before Run is called.
 */
#include "download_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "http_text.h"
#include "platform/file/safe_open.h"
#include "quiet_stream.h"
#include "service_basics.h"

namespace services {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// By the rules of HTTP, 1xx, 204 and 304 answers carry no body. SendSimple then leaves out the
// text and Content-Length, which a client could otherwise take for the start of the next answer.
bool StatusHasBody(int status) {
    return status >= 200 && status != 204 && status != 304;
}

// Closes the file on every way out of Answer, which has many returns after the open. A failed open
// leaves a negative fd, which is passed over.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

constexpr size_t kPieceSize = 64 * 1024;
// Caps the body= field of the log only; bodysize= still gives the full size.
constexpr uint64_t kBodyLogLimit = 4096;

}  // namespace

// One connection: requests in order, until either side closes or a fault ends it.
class Session {
  public:
    // socket_ has to be declared before stream_: Assigned puts the descriptor into socket_ while
    // stream_ is being built, and members are built in the order of their declaration.
    Session(DownloadServer& server, int fd)
        : server_(server), socket_(IoContext()), stream_(Assigned(socket_, fd), server.options_.quiet) {}

    void Run() {
        // Lives outside the loop because a read may take in bytes of the next request too; a new
        // buffer for each request would lose them.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // A body over 1048576 bytes makes the read fail with an error of the HTTP category, so
            // it is answered with 400 below. The parser is new for each request, as one parser
            // reads one message.
            parser.body_limit(1 << 20);
            boost::system::error_code ec;
            http::read(stream_, buffer, parser, ec);
            if (ec == http::error::end_of_stream) break;
            if (ec) {
                // A request that is not HTTP gets an answer; a dropped connection does not.
                if (ec.category() == make_error_code(http::error::end_of_stream).category()) {
                    // The connection is not kept: after a parse error there is no telling where
                    // the next request begins.
                    SendSimple(400, false, "bad request\n", false);
                }
                break;
            }
            if (!Answer(parser.get())) break;
        }
        // Errors are ignored because the socket may be closed already, as it is after Reset.
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

  private:
    // False when the connection is to end.
    bool Answer(const http::request<http::string_body>& request) {
        std::string target(request.target());
        std::optional<std::string> path = DecodeTargetPath(target);
        // A target that cannot be decoded is counted, logged and matched against the faults in its
        // raw form. Its 400 comes later, once the faults have had their turn.
        std::string logPath = path ? *path : target;
        uint64_t number = server_.NextRequestNumber(logPath);
        // Logged before any fault acts, so requests that are refused, delayed or cut are in the
        // log too.
        LogRequest(request, logPath, number);

        FaultPlan plan = server_.options_.faults.PlanFor(logPath, number);
        if (plan.refuse) {
            // The listener is shut before this client sees its reset, so that a client which tries
            // again at once already finds the port refusing.
            server_.Refuse(plan.refuseMs);
            Reset();
            return false;
        }
        if (plan.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));

        bool head = request.method() == http::verb::head;
        bool keepAlive = request.keep_alive();
        // Scripted statuses and redirects come before the checks of method, path and file, so they
        // also answer for files that do not exist.
        if (plan.status != 0) {
            return SendSimple(plan.status, head, "status " + std::to_string(plan.status) + "\n",
                              keepAlive);
        }
        if (!plan.redirect.empty()) {
            return SendSimple(302, head, "redirect\n", keepAlive,
                              "Location: " + plan.redirect + "\r\n");
        }
        if (request.method() != http::verb::get && !head && request.method() != http::verb::post) {
            return SendSimple(405, head, "method not allowed\n", keepAlive,
                              "Allow: GET, HEAD, POST\r\n");
        }
        if (!path) return SendSimple(400, head, "bad path\n", keepAlive);

        // The two are joined with nothing between them: root "/srv" and path "/a.bin" give
        // "/srv/a.bin", so the slash has to come from the path.
        std::string file = server_.options_.root + *path;
        // A FIFO, device or folder under the root is refused at once, never waited on.
        FileCloser closer{
            platform::SafeOpen(file.c_str(), O_RDONLY, 0, platform::kSafeOpenFollowLink)};
        struct stat info {};
        // fstat looks at the file already open, so the checks and the bytes sent belong to the
        // same file even if its name is given to another meanwhile.
        if (closer.fd < 0 || fstat(closer.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            // errno still belongs to the open here, since a negative fd skips fstat. A folder or
            // other non-regular file gets 404, like a missing one.
            bool forbidden = closer.fd < 0 && errno == EACCES;
            return SendSimple(forbidden ? 403 : 404, head,
                              forbidden ? "forbidden\n" : "not found\n", keepAlive);
        }
        uint64_t size = static_cast<uint64_t>(info.st_size);
        std::string lastModified = FormatHttpDate(info.st_mtim.tv_sec);

        std::string common =
            "Content-Type: application/octet-stream\r\nLast-Modified: " + lastModified +
            "\r\nAccept-Ranges: bytes\r\n";
        auto ims = request.find(http::field::if_modified_since);
        if (ims != request.end()) {
            std::optional<int64_t> since = ParseHttpDate(ims->value());
            // HTTP dates hold whole seconds, so the fraction of the file's time is left out;
            // otherwise a file changed at 100.7 would look newer than the 100 it was announced
            // with. A date that cannot be parsed is ignored and the file is sent.
            if (since && info.st_mtim.tv_sec <= *since) {
                return SendHead(304, common, keepAlive, /*bodyLength=*/-1, false);
            }
        }

        // Both ends are inclusive: a file of 1000 bytes starts as 0 to 999. The test for size 0
        // keeps the subtraction from wrapping round.
        ByteRange range{0, size == 0 ? 0 : size - 1};
        int status = 200;
        auto rangeField = request.find(http::field::range);
        if (rangeField != request.end() && !plan.ignoreRange) {
            // For "bytes=200-299" of a 1000-byte file the range becomes 200 to 299, the status 206
            // and the header "bytes 200-299/1000". kWhole keeps status 200 and the full range set
            // above.
            switch (ParseRange(rangeField->value(), size, &range)) {
                case RangeAnswer::kWhole:
                    break;
                case RangeAnswer::kPart:
                    status = 206;
                    common += "Content-Range: bytes " + std::to_string(range.first) + "-" +
                              std::to_string(range.last) + "/" + std::to_string(size) + "\r\n";
                    break;
                case RangeAnswer::kUnsatisfiable:
                    return SendSimple(416, head, "range not satisfiable\n", keepAlive,
                                      "Content-Range: bytes */" + std::to_string(size) + "\r\n");
            }
        }
        // The inclusive end needs the + 1: 200 to 299 is 100 bytes. An empty file needs its own
        // case, as 0 to 0 would count as one byte.
        uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
        // A planned cut also ends the connection, so the head already says "Connection: close".
        bool closing = !keepAlive || plan.closeAfter || plan.resetAfter;
        if (!SendHead(status, common, !closing, static_cast<int64_t>(length), plan.chunked)) {
            return false;
        }
        // HEAD gets the same head as GET, with the length of the body it does not receive. Faults
        // inside the body have nothing to act on here.
        if (head) return !closing;
        return SendBody(closer.fd, range.first, length, plan) && !closing;
    }

    // Answers whether the connection may go on, which is false after a failed write as well as
    // when keepAlive is false.
    bool SendSimple(int status, bool head, const std::string& body, bool keepAlive,
                    const std::string& extra = "") {
        bool hasBody = StatusHasBody(status);
        std::string headers = "Content-Type: text/plain\r\n" + extra;
        if (!SendHead(status, headers, keepAlive, hasBody ? static_cast<int64_t>(body.size()) : -1,
                      false)) {
            return false;
        }
        if (head || !hasBody) return keepAlive;
        return Write(body) && keepAlive;
    }

    // bodyLength -1 sends no Content-Length.
    bool SendHead(int status, const std::string& headers, bool keepAlive, int64_t bodyLength,
                  bool chunked) {
        std::string text =
            ResponseStart(status, "zelvarn-download-server", UnixMilliseconds() / 1000) + headers;
        // Chunked framing replaces Content-Length, since HTTP does not allow a message to carry
        // both.
        if (chunked) {
            text += "Transfer-Encoding: chunked\r\n";
        } else if (bodyLength >= 0) {
            text += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
        }
        if (!keepAlive) text += "Connection: close\r\n";
        text += "\r\n";
        return Write(text);
    }

    // Sends the body in pieces that end exactly where a fault is due. With a cut at 100000 in a
    // longer body the pieces are 65536 and 34464 bytes, and the next turn of the loop finds sent
    // equal to cutAt. Positions count from the start of this body, not of the file, and leave out
    // chunk framing.
    bool SendBody(int fd, uint64_t offset, uint64_t length, const FaultPlan& plan) {
        std::vector<char> buffer(kPieceSize);
        bool cut = plan.closeAfter || plan.resetAfter;
        bool stallPending = plan.stall;
        uint64_t sent = 0;
        for (;;) {
            // Comes before the cut and the end of the loop: a stall at the same place as a cut
            // waits first, and one at the full length holds back the end of a chunked body.
            if (stallPending && sent == plan.stallAt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(plan.stallMs));
                stallPending = false;
            }
            // A cut at or past the end of the body does nothing here; the body goes out whole and
            // Answer then ends the connection.
            if (cut && sent == plan.cutAt && sent < length) {
                if (plan.resetAfter) {
                    Reset();
                } else {
                    boost::system::error_code ignored;
                    socket_.shutdown(tcp::socket::shutdown_both, ignored);
                }
                return false;
            }
            if (sent == length) break;
            uint64_t next = length;
            if (stallPending && plan.stallAt > sent) next = std::min(next, plan.stallAt);
            if (cut && plan.cutAt > sent) next = std::min(next, plan.cutAt);
            size_t count = static_cast<size_t>(std::min<uint64_t>(next - sent, buffer.size()));
            bool dying = false;
            if (plan.dieAfter) {
                // The total is shared by all connections. With a limit of 30000 and 20000 already
                // taken, a piece of 65536 is cut to 10000, which is sent before the process ends.
                // A body that uses up the total exactly still arrives whole; the next piece asked
                // for gets 0 and ends the process.
                uint64_t allowed = server_.TakeBodyBytes(count, plan.dieAt);
                dying = allowed < count;
                count = static_cast<size_t>(allowed);
                if (count == 0) server_.Die();
            }
            // May give fewer bytes than asked, so sent grows by what was read. Getting 0 means the
            // file has shrunk since its size was taken; the announced length cannot be met, so the
            // connection ends.
            ssize_t got = pread(fd, buffer.data(), count, static_cast<off_t>(offset + sent));
            if (got <= 0) return false;
            std::string_view piece(buffer.data(), static_cast<size_t>(got));
            if (plan.chunked) {
                char size[32];
                // Chunk sizes are hexadecimal: a full piece of 65536 bytes is announced as
                // "10000".
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                if (!Write(size) || !Write(piece) || !Write("\r\n")) return false;
            } else if (!Write(piece)) {
                return false;
            }
            if (dying) server_.Die();
            sent += static_cast<uint64_t>(got);
        }
        // A chunk of size zero marks the end of a chunked body; without it the client would take
        // the body as cut short.
        return !plan.chunked || Write("0\r\n\r\n");
    }

    bool Write(std::string_view bytes) {
        boost::system::error_code ec;
        asio::write(stream_, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    // An abortive close: the peer sees a reset instead of an orderly end.
    void Reset() {
        boost::system::error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
    }

    // Writes one line of tab-separated fields. Range and Host have fields of their own, with "-"
    // when absent, so the loop over the headers skips them. A header sent twice gives two h:
    // fields.
    void LogRequest(const http::request<http::string_body>& request, const std::string& path,
                    uint64_t number) {
        std::string line = "t=" + std::to_string(UnixMilliseconds()) +
                           "\tmethod=" + EscapeLogValue(request.method_string()) +
                           "\tpath=" + EscapeLogValue(path) + "\tn=" + std::to_string(number);
        auto range = request.find(http::field::range);
        line += "\trange=" +
                (range == request.end() ? std::string("-") : EscapeLogValue(range->value()));
        auto host = request.find(http::field::host);
        line +=
            "\thost=" + (host == request.end() ? std::string("-") : EscapeLogValue(host->value()));
        line += "\ttarget=" + EscapeLogValue(request.target());
        for (const auto& field : request) {
            if (field.name() == http::field::range || field.name() == http::field::host) continue;
            line += "\th:" + EscapeLogValue(LowerAscii(field.name_string())) + "=" +
                    EscapeLogValue(field.value());
        }
        const std::string& body = request.body();
        line += "\tbodysize=" + std::to_string(body.size());
        line += "\tbody=" + EscapeLogValue(std::string_view(body).substr(0, kBodyLogLimit));
        server_.log_.Write(line);
    }

    // Until assign succeeds nothing owns the descriptor, so a failure has to close it here.
    // Static, because it runs while the Session is still being built.
    static tcp::socket& Assigned(tcp::socket& socket, int fd) {
        boost::system::error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        if (ec) close(fd);
        return socket;
    }

    DownloadServer& server_;
    tcp::socket socket_;
    QuietLimitedStream stream_;
};

DownloadServer::DownloadServer(ServerOptions options) : options_(std::move(options)) {}

DownloadServer::~DownloadServer() {
    if (listener_ >= 0) close(listener_);
}

// Binding comes last, so a bad root or log file fails before any port is taken.
bool DownloadServer::Listen(std::string* error) {
    struct stat info {};
    if (stat(options_.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "the root is not a folder: " + options_.root;
        return false;
    }
    if (!options_.logFile.empty() && !log_.Open(options_.logFile, error)) return false;
    // Starts as the port asked for and is replaced by the one bound. Reopening after a refusal
    // therefore comes back on the same port, even if any free port was asked for.
    port_ = options_.port;
    return OpenListener(error);
}

bool DownloadServer::OpenListener(std::string* error) {
    int fd = OpenLoopbackListener(options_.address, port_, 128, &port_, error);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> hold(lock_);
    listener_ = fd;
    return true;
}

// Each turn looks at the stop and refusal state first and then waits briefly for a connection.
// While it runs, only this thread closes the listener, so the descriptor it polls cannot be closed
// and its number reused by another thread.
void DownloadServer::Run() {
    for (;;) {
        int fd = -1;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (stopping_) {
                if (listener_ >= 0) close(listener_);
                listener_ = -1;
                return;
            }
            if (refusing_) {
                if (listener_ >= 0) {
                    close(listener_);
                    listener_ = -1;
                }
                bool reopen = !refuseForGood_ && std::chrono::steady_clock::now() >= reopenAt_;
                // OpenListener takes lock_ itself and the mutex is not recursive, so holding it
                // here would hang. Letting go also keeps sessions from waiting through the sleeps.
                hold.unlock();
                if (!reopen) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                std::string error;
                // If the port cannot be had back yet, refusing_ stays set and the next turn tries
                // again.
                if (!OpenListener(&error)) {
                    std::fprintf(stderr, "download_server: %s\n", error.c_str());
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                hold.lock();
                refusing_ = false;
            }
            fd = listener_;
        }
        pollfd ready{fd, POLLIN, 0};
        // Waits without the lock, so sessions can number their requests meanwhile. A timeout or an
        // interrupted poll goes back to look at the state again.
        if (poll(&ready, 1, 100) <= 0) continue;
        int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            PauseAfterFailedAccept(errno);
            continue;
        }
        // Headers and body go out in separate writes; without this the body's last segment
        // waits for the client's delayed acknowledgement.
        int one = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ServeOnThread(connection, [this, connection] { Session(*this, connection).Run(); });
    }
}

void DownloadServer::Stop() {
    // Run looks at this at least every 100 ms.
    stopping_ = true;
}

void DownloadServer::Refuse(uint64_t milliseconds) {
    std::lock_guard<std::mutex> hold(lock_);
    // Shut down, not closed, because Run may be polling this descriptor; Run closes it on its next
    // turn.
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    refusing_ = true;
    // Zero means that the listener never reopens; reopenAt_ then has no effect.
    refuseForGood_ = milliseconds == 0;
    reopenAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

uint64_t DownloadServer::TakeBodyBytes(uint64_t count, uint64_t limit) {
    uint64_t before = bodyBytes_.load();
    uint64_t allowed;
    do {
        // The test against the limit comes first because limit - before would wrap round in
        // unsigned arithmetic. When another session changes the total in between, the exchange
        // reloads before and the share is worked out anew.
        allowed = before >= limit ? 0 : std::min(count, limit - before);
    } while (!bodyBytes_.compare_exchange_weak(before, before + allowed));
    return allowed;
}

void DownloadServer::Die() {
    std::fprintf(stderr, "download_server: died after %llu body bytes\n",
                 static_cast<unsigned long long>(bodyBytes_.load()));
    // Skips destructors and exit handlers, so nothing is wound down in order. The code 3 tells
    // this end from the 2 of a failed start.
    std::_Exit(3);
}

uint64_t DownloadServer::NextRequestNumber(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    // A path not seen before starts at 0 in the map, so its first request is number 1.
    return ++requestCounts_[path];
}

}  // namespace services
