/*
 * Publishes the port a service listens on: to a file put in place by a rename, then as a line on
 * standard output.
 */
#include "port_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file/safe_open.h"

namespace services {

bool WritePortFile(const std::string& file, uint16_t port) {
    std::string temporary;
    int fd = platform::SafeCreateTemporaryAt(AT_FDCWD, file.c_str(), 0644, &temporary);
    if (fd < 0) return false;
    std::string text = std::to_string(port) + "\n";
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the condition, so that it runs after a failed write too.
    written = close(fd) == 0 && written;
    if (written && std::rename(temporary.c_str(), file.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

bool AnnounceListening(const std::string& address, uint16_t port, const std::string& portFile,
                       std::string* error) {
    if (!portFile.empty() && !WritePortFile(portFile, port)) {
        *error = "cannot write " + portFile;
        return false;
    }
    std::printf("listening %s:%u\n", address.c_str(), port);
    // Into a pipe the line would otherwise sit in the buffer while the service runs.
    std::fflush(stdout);
    return true;
}

}  // namespace services
