#include "request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/file/safe_open.h"

namespace agent {

RequestLog::~RequestLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool RequestLog::Open(const std::string& path) {
    fd_ = platform::SafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    return fd_ >= 0;
}

void RequestLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ < 0) return;
    std::string whole = line + "\n";
    // O_APPEND puts each write at the end, so lines never interleave.
    for (size_t done = 0; done < whole.size();) {
        ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

int64_t UnixMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace agent
