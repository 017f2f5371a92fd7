#include "service_basics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/file/safe_open.h"

namespace services {

int OpenLoopbackListener(const std::string& address, uint16_t port, int backlog, uint16_t* bound,
                         std::string* error) {
    in_addr ip{};
    if (inet_pton(AF_INET, address.c_str(), &ip) != 1 || (ntohl(ip.s_addr) >> 24) != 127) {
        *error = "the address must be an IPv4 loopback address (127.x.y.z): " + address;
        return -1;
    }
    try {
        IoContext();
    } catch (const std::exception& e) {
        *error = std::string("no I/O context: ") + e.what();
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr = ip;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, backlog) != 0) {
        *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                 std::strerror(errno);
        close(fd);
        return -1;
    }
    socklen_t size = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    *bound = ntohs(at.sin_port);
    return fd;
}

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
    const int fd = platform::SafeOpen(path.c_str(), O_RDONLY, 0, platform::kSafeOpenFollowLink);
    if (fd < 0) {
        const int reason = errno;
        struct stat info;
        if ((reason == EACCES || reason == EISDIR) && stat(path.c_str(), &info) == 0 &&
            !S_ISREG(info.st_mode))
            *error = "cannot read " + path + ": " +
                     (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
        else
            *error = "cannot read " + path + ": " + std::strerror(reason);
        return false;
    }
    text->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

void PauseAfterFailedAccept(int error) {
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

namespace {

// The connections being served, each by a descriptor of its own (a copy of the connection's,
// so that a number the session closed and the system gave out again is never shut down).
struct LiveConnections {
    std::mutex lock;
    std::condition_variable ended;
    std::set<int> handles;
    size_t running = 0;
    bool stopping = false;
};

// Never destroyed: sessions of a service that is not stopped run on while the process exits.
LiveConnections& Live() {
    static LiveConnections& live = *new LiveConnections;
    return live;
}

void Ended(int handle) {
    LiveConnections& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.handles.erase(handle);
    close(handle);
    --live.running;
    live.ended.notify_all();
}

// Shuts every connection still served, so that its session ends, and waits for them all.
void EndConnections() {
    LiveConnections& live = Live();
    std::unique_lock<std::mutex> hold(live.lock);
    live.stopping = true;
    for (int handle : live.handles) shutdown(handle, SHUT_RDWR);
    live.ended.wait(hold, [&] { return live.running == 0; });
}

}  // namespace

void ServeOnThread(int fd, std::function<void()> work) {
    LiveConnections& live = Live();
    int handle = -1;
    bool stopping = false;
    {
        std::lock_guard<std::mutex> hold(live.lock);
        stopping = live.stopping;
        if (!stopping) handle = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (handle >= 0) {
            live.handles.insert(handle);
            ++live.running;
        }
    }
    if (stopping) {
        close(fd);
        return;
    }
    // Out of descriptors for the copy, the connection is still served, only not shut by a stop
    // (a stop then leaves it to run on while the process ends).
    try {
        std::thread([work = std::move(work), handle]() mutable {
            work();
            work = nullptr;
            if (handle >= 0) Ended(handle);
        }).detach();
    } catch (const std::system_error&) {
        close(fd);
        if (handle >= 0) Ended(handle);
        PauseAfterFailedAccept(ENOMEM);
    }
}

struct StopSignals::Signals {
    boost::asio::signal_set set{IoContext(), SIGTERM, SIGINT};
};

StopSignals::StopSignals() = default;
StopSignals::~StopSignals() = default;

bool StopSignals::Open(std::string* error) {
    try {
        signals_ = std::make_unique<Signals>();
        return true;
    } catch (const std::exception& e) {
        *error = std::string("cannot catch SIGTERM and SIGINT: ") + e.what();
        return false;
    }
}

bool StopSignals::Serve(const std::function<void()>& serve, const std::function<void()>& stop,
                        std::string* error) {
    std::thread server;
    try {
        server = std::thread(serve);
    } catch (const std::system_error& e) {
        *error = std::string("no thread to serve on: ") + e.what();
        return false;
    }
    boost::asio::io_context& context = IoContext();
    signals_->set.async_wait([&](const boost::system::error_code&, int) { context.stop(); });
    context.run();
    stop();
    server.join();
    EndConnections();
    return true;
}

int64_t UnixMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

boost::asio::io_context& IoContext() {
    static boost::asio::io_context context;
    // The first socket makes the context's reactor and its descriptors. Made here, when the
    // listener opens, rather than by a connection's thread once descriptors may have run out.
    static const bool reactor = [] {
        boost::asio::ip::tcp::socket first(context);
        return true;
    }();
    (void)reactor;
    return context;
}

}  // namespace services
