/*
 * Turns a pipe name into a filled socket address, going through an open folder descriptor when the
 * path is too long. That descriptor must outlive bind or connect, so the object keeps it until
 * destroyed.
 */
#include "platform/pipe/pipe_address.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/pipe/pipe_errors.h"
#include "platform/pipe/pipe_name.h"

namespace platform::pipe {

PipeAddress::~PipeAddress() {
    if (folder_ >= 0) ::close(folder_);
}

uint32_t PipeAddress::Resolve(std::string_view pipeName) {
    std::string fileName, folder;
    if (uint32_t error = PipeFileName(pipeName, &fileName)) return error;
    if (uint32_t error = PipeFolder(&folder)) return error;
    path_ = folder + "/" + fileName;
    std::string reach = path_;
    // A path as long as sun_path is already too long, because the terminator needs a byte.
    if (reach.size() >= sizeof address_.sun_path) {
        folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_ < 0) return WinErrorFromErrno(errno);
        reach = "/proc/self/fd/" + std::to_string(folder_) + "/" + fileName;
    }
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, reach.c_str(), reach.size() + 1);
    length_ = socklen_t(offsetof(sockaddr_un, sun_path) + reach.size() + 1);
    return kErrorSuccess;
}

}  // namespace platform::pipe
