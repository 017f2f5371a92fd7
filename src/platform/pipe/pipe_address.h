#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>

// Where a pipe's socket lives, in the form bind and connect take. Inside the pipe layer only.
namespace platform::pipe {

class PipeAddress {
  public:
    PipeAddress() = default;
    ~PipeAddress();
    PipeAddress(const PipeAddress&) = delete;
    PipeAddress& operator=(const PipeAddress&) = delete;

    // The socket file of a pipe name, in the pipe folder. A path too long for a socket address
    // is reached through the folder's descriptor under /proc/self/fd instead.
    uint32_t Resolve(std::string_view pipeName);

    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t length() const { return length_; }
    const std::string& path() const { return path_; }  // the file's full path

  private:
    sockaddr_un address_{};
    socklen_t length_ = 0;
    std::string path_;
    int folder_ = -1;  // held while the address goes through it
};

}  // namespace platform::pipe
