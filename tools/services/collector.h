#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "request_log.h"

// The analytics collection server's stand-in: an HTTP/1.1 server on a loopback address that
// records every POST (path, headers, body), decodes each body with the message classes and
// answers 200 with an empty body.
namespace services {

inline constexpr uint16_t kCollectorPort = 3724;

struct CollectorOptions {
    std::string address = "127.0.0.1";
    uint16_t port = kCollectorPort;  // 0: any free port
    std::string outDir;              // empty: nothing written, lines on standard output only
    // A client silent this long (or not taking what is sent) is given up.
    std::chrono::milliseconds quiet = std::chrono::seconds(60);
};

class Collector {
  public:
    explicit Collector(CollectorOptions options);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Binds and listens; false with a message when the address, port or folder is not usable.
    bool Listen(std::string* error);
    uint16_t port() const { return port_; }
    const std::string& address() const { return options_.address; }

    // Accepts connections until Stop.
    void Run();
    // Makes Run return soon, from any thread.
    void Stop();

    // One request: writes its body file and log line, prints the readable line. Answers the
    // request's number.
    uint64_t Record(const std::string& method, const std::string& target,
                    const std::string& headerFields, const std::string& type,
                    const std::string& body);

  private:
    CollectorOptions options_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::mutex lock_;
    uint64_t count_ = 0;
    std::atomic<bool> stopping_{false};
    RequestLog log_;
};

}  // namespace services
