#pragma once

#include <mutex>
#include <string>

// The agent's request log: one JSON line per request, appended whole.
namespace agent {

class RequestLog {
  public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Opens (creating) the file for appending; false with errno set when it cannot be.
    bool Open(const std::string& path);
    // Appends the line and a newline in one write; nothing when no file is open.
    void Write(const std::string& line);

  private:
    std::mutex lock_;
    int fd_ = -1;
};

// Microseconds since 1970-01-01 UTC.
int64_t UnixMicroseconds();

}  // namespace agent
