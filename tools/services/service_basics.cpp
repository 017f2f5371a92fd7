#include "service_basics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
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

void ServeOnThread(int fd, std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        close(fd);
        PauseAfterFailedAccept(ENOMEM);
    }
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
