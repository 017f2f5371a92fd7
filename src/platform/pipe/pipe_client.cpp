/*
 * Opens the client end of a pipe by resolving its name to a socket address and trying to connect
 * until a deadline. A single attempt does not block: a full server queue comes back as busy, and
 * only that answer leads to another try, while other errors go straight to the caller. A socket
 * that connects is set back to blocking and handed to a PipeConnection, which owns it from then
 * on.
 */
#include "platform/pipe/pipe_client.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/pipe/pipe_address.h"
#include "platform/pipe/pipe_errors.h"

namespace platform::pipe {
namespace {


// One connect: kErrorSuccess with the socket, kErrorPipeBusy when the server's queue is full.
uint32_t TryConnect(const PipeAddress& address, int* socket) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return WinErrorFromErrno(errno);
    if (::connect(fd, address.address(), address.length()) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EAGAIN) return kErrorPipeBusy;
        // ENOENT is a missing file and ECONNREFUSED a file whose server is gone; to a client both
        // mean an unserved pipe.
        if (error == ENOENT || error == ECONNREFUSED) return kErrorFileNotFound;
        return WinErrorFromErrno(error);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return WinErrorFromErrno(error);
    }
    *socket = fd;
    return kErrorSuccess;
}

}  // namespace

uint32_t OpenPipe(std::string_view pipeName, std::unique_ptr<PipeConnection>* connection,
                  int busyWaitMs) {
    PipeAddress address;
    if (uint32_t error = address.Resolve(pipeName)) return error;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(busyWaitMs, 0));
    // A full queue gives no wake-up of its own, so the wait retries, slowly at first.
    for (auto pause = std::chrono::milliseconds(1);;
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        int fd = -1;
        uint32_t error = TryConnect(address, &fd);
        if (error == kErrorSuccess) {
            *connection = std::make_unique<PipeConnection>(fd);
            return kErrorSuccess;
        }
        if (error != kErrorPipeBusy) return error;
        if (busyWaitMs <= 0) return kErrorPipeBusy;
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return kErrorSemTimeout;
        // With busyWaitMs 10 the sleeps are about 1, 2 and 4 ms and then the 3 ms left, so one
        // last try comes at the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    }
}

}  // namespace platform::pipe
