#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "fault_script.h"
#include "request_log.h"

// An HTTP/1.1 server on a loopback address that serves the files of one folder, with byte
// ranges, and misbehaves as its fault script says. Each connection has a thread of its own.
namespace services {

struct ServerOptions {
    std::string root;
    std::string address = "127.0.0.1";
    uint16_t port = 0;    // 0: any free port
    std::string logFile;  // empty: no request log
    FaultScript faults;
    // A client silent this long (or not taking what is sent) is given up.
    std::chrono::milliseconds quiet = std::chrono::seconds(60);
};

class DownloadServer {
  public:
    explicit DownloadServer(ServerOptions options);
    ~DownloadServer();
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    // Binds and listens; false with a message when the address or port cannot be had.
    bool Listen(std::string* error);
    uint16_t port() const { return port_; }
    const std::string& address() const { return options_.address; }

    // Accepts connections until Stop, then closes the listener.
    void Run();
    // Makes Run return soon, from any thread.
    void Stop();

  private:
    friend class Session;

    bool OpenListener(std::string* error);
    // Stops listening at once, so that connections are refused until the listener reopens.
    void Refuse(uint64_t milliseconds);
    uint64_t NextRequestNumber(const std::string& path);
    // Takes COUNT body bytes from what the server may still send before it dies at LIMIT in
    // all; answers how many of them may go.
    uint64_t TakeBodyBytes(uint64_t count, uint64_t limit);
    // Ends the process, as a server that dies: connections end with the process.
    [[noreturn]] void Die();

    ServerOptions options_;
    uint16_t port_ = 0;
    std::mutex lock_;
    int listener_ = -1;
    bool refusing_ = false;
    bool refuseForGood_ = false;
    std::chrono::steady_clock::time_point reopenAt_;
    std::map<std::string, uint64_t> requestCounts_;
    std::atomic<uint64_t> bodyBytes_{0};
    std::atomic<bool> stopping_{false};
    RequestLog log_;
};

}  // namespace services
