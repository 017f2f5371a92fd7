#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

// A small HTTP peer in the test's own process, on a loopback address of its own (127.x.y.z,
// any port). It reads each request whole (headers, then a Content-Length body) and answers
// from a script of replies, one per request; an empty script answers 200 with "{}".
class ScriptedHttpPeer {
  public:
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::string extraHeaders;  // "Name: value\r\n" lines
        bool drop = false;         // close the connection without an answer
        bool stall = false;        // never answer (until the peer stops)
    };

    ScriptedHttpPeer();
    ~ScriptedHttpPeer();
    ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
    ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

    bool ok() const { return port_ != 0; }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }

    void Push(Reply reply);
    void Push(int status, std::string body, std::string extraHeaders = {}) {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        reply.extraHeaders = std::move(extraHeaders);
        Push(std::move(reply));
    }
    // Each request as received: the request line and header lines (CRLF kept), then the body.
    std::vector<std::string> Requests() const;

  private:
    void Serve();
    void Answer(int client);

    std::string address_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::deque<Reply> script_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace zvtest
