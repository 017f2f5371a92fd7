#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "patch_config.h"
#include "request_log.h"

// The stand-in for the maker's patch service: answers the setup's version query (an XML POST)
// from a configuration, on a loopback address only, with a thread per connection.
namespace services {

struct PatchServiceOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;    // 0: any free port
    std::string logFile;  // empty: no request log
    PatchConfig config;
    // A client silent this long (or not taking what is sent) is given up.
    std::chrono::milliseconds quiet = std::chrono::seconds(60);
};

class PatchService {
  public:
    explicit PatchService(PatchServiceOptions options);
    ~PatchService();
    PatchService(const PatchService&) = delete;
    PatchService& operator=(const PatchService&) = delete;

    // Binds and listens; false with a message when the address or port cannot be had.
    bool Listen(std::string* error);
    uint16_t port() const { return port_; }
    const std::string& address() const { return options_.address; }

    // Accepts connections until Stop.
    void Run();
    // Makes Run return soon, from any thread.
    void Stop();

  private:
    void Serve(int fd);
    uint64_t NextRequestNumber();

    PatchServiceOptions options_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::mutex lock_;
    uint64_t requests_ = 0;
    std::atomic<bool> stopping_{false};
    RequestLog log_;
};

}  // namespace services
