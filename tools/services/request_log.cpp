/*
 * Keeps one append-only descriptor per log, opened by Open, shared by the writing threads under a
 * lock and closed by the destructor.
 */
#include "request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file/safe_open.h"

namespace services {

RequestLog::~RequestLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool RequestLog::Open(const std::string& path, std::string* error) {
    fd_ = platform::SafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd_ >= 0) return true;
    // Building the message may change errno, so it is saved here and put back below.
    const int cause = errno;
    *error = "cannot open the log " + path + ": " + std::strerror(cause);
    errno = cause;
    return false;
}

void RequestLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ < 0) return;
    std::string whole = line + "\n";
    // O_APPEND puts each write at the end, so lines never interleave.
    for (size_t done = 0; done < whole.size();) {
        ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed write drops the rest of the line without a report.
        if (n <= 0) return;
        done += size_t(n);
    }
}

}  // namespace services
