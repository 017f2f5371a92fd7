#pragma once

#include <mutex>
#include <string>

namespace services {

// A request log: lines appended whole, through the safe open, from any thread.
class RequestLog {
  public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Opens (creating) the file for appending; false with a message, and errno as the open left
    // it, when it cannot be.
    bool Open(const std::string& path, std::string* error);
    // Appends the line and a newline in one write; nothing when no file is open.
    void Write(const std::string& line);

  private:
    std::mutex lock_;
    int fd_ = -1;
};

}  // namespace services
