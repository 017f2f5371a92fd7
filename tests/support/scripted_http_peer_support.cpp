/*
 * Serves HTTP on one background thread, one connection at a time and one request per connection.
 * The test thread queues replies and reads back requests under a shared lock. A pipe ends the
 * blocking waits: each wait watches it beside the socket, so destruction need not wait for a
 * client.
 */
#include "support/scripted_http_peer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <strings.h>

namespace zvtest {
namespace {

// True only when fd has something to report and no stop was signalled; stop wins if both are
// ready. A failed poll, such as one interrupted by a signal, is retried.
bool WaitReadable(int fd, int stopFd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents == 0) && fds[0].revents != 0;
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL keeps a client that hung up early from killing the test process with
        // SIGPIPE.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

ScriptedHttpPeer::ScriptedHttpPeer() {
    if (pipe(stopPipe_) != 0) return;
    std::random_device random;
    // Port 0 lets the kernel choose, and getsockname reads the choice back. A failed attempt tries
    // another random address; after 20, port_ stays 0 and ok() reports false.
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
        address_ = "127." + std::to_string(1 + random() % 250) + "." +
                   std::to_string(random() % 256) + "." + std::to_string(1 + random() % 250);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        inet_pton(AF_INET, address_.c_str(), &where.sin_addr);
        socklen_t length = sizeof where;
        if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
            listen(fd, 16) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
            listener_ = fd;
            port_ = ntohs(where.sin_port);
        } else {
            close(fd);
        }
    }
    // Started last, because Serve uses the listener and the stop pipe without a lock.
    if (port_ != 0) thread_ = std::thread([this] { Serve(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
    stopping_ = true;
    if (stopPipe_[1] >= 0) {
        // This byte is never read, so the pipe stays readable and wakes every later wait too.
        char byte = 0;
        (void)!write(stopPipe_[1], &byte, 1);
    }
    // Joined before the descriptors are closed, since the thread may still be using them.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    for (int fd : stopPipe_)
        if (fd >= 0) close(fd);
}

void ScriptedHttpPeer::Push(Reply reply) {
    std::lock_guard<std::mutex> hold(lock_);
    script_.push_back(std::move(reply));
}

std::vector<std::string> ScriptedHttpPeer::Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

void ScriptedHttpPeer::Serve() {
    while (!stopping_) {
        if (!WaitReadable(listener_, stopPipe_[0])) return;
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Answer(client);
        close(client);
    }
}

void ScriptedHttpPeer::Answer(int client) {
    std::string received;
    size_t headerEnd = std::string::npos;
    size_t bodyLength = 0;
    bool continued = false;
    char buffer[65536];
    for (;;) {
        // For "POST / HTTP/1.1" with "Content-Length: 5" as its only header, headerEnd is 38, so
        // reading goes on until 43 bytes have arrived.
        if (headerEnd != std::string::npos && received.size() >= headerEnd + bodyLength) break;
        if (!WaitReadable(client, stopPipe_[0])) return;
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        received.append(buffer, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            headerEnd = end + 4;
            std::string head = received.substr(0, headerEnd);
            for (size_t line = head.find("\r\n"); line != std::string::npos && line < end;
                 line = head.find("\r\n", line + 2)) {
                const char* text = head.c_str() + line + 2;
                if (strncasecmp(text, "Content-Length:", 15) == 0)
                    bodyLength = std::strtoul(text + 15, nullptr, 10);
                if (strncasecmp(text, "Expect: 100-continue", 20) == 0 && !continued) {
                    // A client that sent this header may hold its body back until it sees the
                    // interim answer.
                    SendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
                    continued = true;
                }
            }
        }
    }
    Reply reply;
    {
        // Storing the request and taking its reply under one lock keeps both in the same order. It
        // happens before anything is sent, so a client holding the final answer can already find
        // its request in Requests().
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(received);
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        }
    }
    if (reply.drop) return;
    if (reply.stall) {
        // Watches only the stop pipe, holding the connection open and the serving thread busy
        // until destruction.
        WaitReadable(stopPipe_[0], stopPipe_[0]);
        return;
    }
    // Content-Length is computed from the body, so extraHeaders should not carry another; each of
    // its lines needs its own CRLF.
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n" +
                         "Content-Length: " + std::to_string(reply.body.size()) + "\r\n" +
                         "Connection: close\r\n" + reply.extraHeaders + "\r\n" + reply.body;
    SendAll(client, answer);
}

}  // namespace zvtest
