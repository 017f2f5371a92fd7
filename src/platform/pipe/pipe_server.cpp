/*
 * Serves a pipe name by listening on its socket file and handing out accepted connections. Listen
 * takes a lock on the folder before it binds, so that checking for a live server, removing a dead
 * one's file and starting to listen happen as one step among servers. The device and inode of the
 * new file are remembered, and the destructor uses them to remove only its own file. Accept waits
 * for a client and lets through only this user and root.
 */
#include "platform/pipe/pipe_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pipe/pipe_address.h"
#include "platform/pipe/pipe_errors.h"

namespace platform::pipe {
namespace {

// Whether a server answers on the address: a file nobody listens on any more refuses.
bool SomeoneListens(const PipeAddress& address) {
    // Non-blocking, so a live server with a full queue answers with an error at once instead of
    // holding up the probe.
    int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Without a probe nothing is known, and answering true keeps the file from being removed.
    if (probe < 0) return true;
    int result = ::connect(probe, address.address(), address.length());
    int error = errno;
    ::close(probe);
    // Only a refused connection shows that nobody listens; other errors count as a live server.
    return result == 0 || error != ECONNREFUSED;
}

}  // namespace

PipeServer::PipeServer(int socket, std::string path, uint64_t device, uint64_t inode)
    : socket_(socket), path_(std::move(path)), device_(device), inode_(inode) {}

PipeServer::~PipeServer() {
    struct stat status;
    // Another server may have put its own file at this path since; a different inode or device
    // leaves that one alone.
    if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ &&
        status.st_ino == inode_)
        ::unlink(path_.c_str());
    ::close(socket_);
}

uint32_t PipeServer::Listen(std::string_view pipeName, std::unique_ptr<PipeServer>* server,
                            int backlog) {
    PipeAddress address;
    if (uint32_t error = address.Resolve(pipeName)) return error;
    // Servers starting together must not each take over a dead server's file (the later one
    // would remove the earlier one's): the check, the takeover and the listen go one at a time.
    const std::string folder = address.path().substr(0, address.path().rfind('/'));
    // The folder itself is locked, which needs no extra lock file; closing the descriptor gives
    // the lock up.
    const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) return WinErrorFromErrno(errno);
    int locked;
    while ((locked = ::flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const int error = errno;
        ::close(lock);
        return WinErrorFromErrno(error);
    }
    const uint32_t result = ListenLocked(address, server, backlog);
    ::close(lock);
    return result;
}

// Must run with the folder lock held. It writes *server only on success.
uint32_t PipeServer::ListenLocked(const PipeAddress& address, std::unique_ptr<PipeServer>* server,
                                  int backlog) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return WinErrorFromErrno(errno);
    int result = ::bind(fd, address.address(), address.length());
    // bind does not replace an existing file, so a leftover from a dead server has to be removed
    // before a second try.
    if (result != 0 && errno == EADDRINUSE) {
        struct stat status;
        // All must hold before the file is removed: it is a socket, it belongs to this user and
        // nobody answers on it. The probe comes last, so it connects only to a socket of this
        // user.
        if (::lstat(address.path().c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
            status.st_uid != ::geteuid() || SomeoneListens(address)) {
            ::close(fd);
            return kErrorAccessDenied;
        }
        ::unlink(address.path().c_str());
        result = ::bind(fd, address.address(), address.length());
    }
    struct stat status;
    // The checks stop at the first failure, so errno below belongs to that call. The file's
    // identity is read while the lock is still held.
    if (result != 0 || ::listen(fd, backlog) != 0 || ::lstat(address.path().c_str(), &status) != 0) {
        uint32_t error = errno == EADDRINUSE ? kErrorAccessDenied : WinErrorFromErrno(errno);
        ::close(fd);
        return error;
    }
    server->reset(new PipeServer(fd, address.path(), status.st_dev, status.st_ino));
    return kErrorSuccess;
}

uint32_t PipeServer::Accept(std::unique_ptr<PipeConnection>* connection, int timeoutMs) {
    for (;;) {
        pollfd wait{socket_, POLLIN, 0};
        int ready = ::poll(&wait, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return WinErrorFromErrno(errno);
        if (ready == 0) return kErrorSemTimeout;
        // On Linux the accepted socket does not inherit the listener's non-blocking mode, so its
        // reads and writes can block as PipeConnection expects.
        int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        // The client may have gone between poll and accept4; that is no failure of the server, so
        // the wait starts again.
        if (fd < 0 && (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)) continue;
        if (fd < 0) return WinErrorFromErrno(errno);
        auto accepted = std::make_unique<PipeConnection>(fd);
        uint32_t uid = accepted->Peer().uid;
        // Returning here destroys accepted and so closes the client's socket, leaving *connection
        // untouched. If the peer's credentials could not be read, the uid is 0xFFFFFFFF and is
        // normally refused too.
        if (uid != ::geteuid() && uid != 0) return kErrorAccessDenied;
        *connection = std::move(accepted);
        return kErrorSuccess;
    }
}

}  // namespace platform::pipe
