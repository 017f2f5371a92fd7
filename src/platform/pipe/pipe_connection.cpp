/*
 * Carries whole messages over a record-keeping socket by cutting each into records and joining
 * them again on the other side. The writer puts the total length in front of the first record, and
 * the reader uses it to know how many more bytes belong to the message. ReadPiece fetches through
 * ReadMessage and parks the result in pending_, which later calls to either of them drain before
 * the socket is read again. Once a message is cut short in either direction, broken_ is set and
 * both directions refuse further work.
 */
#include "platform/pipe/pipe_connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/pipe/pipe_errors.h"

namespace platform::pipe {
namespace {

// A message travels as records: the first holds its length (8 bytes, little-endian) and its
// first bytes, the others hold the rest. No record is empty, since an empty record reads like
// a close, and none comes near the kernel's limit for one record.
constexpr size_t kRecordBytes = 0x8000;
constexpr size_t kLengthBytes = 8;

constexpr int64_t kNoDeadline = -1;

// Microseconds on the monotonic clock.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t DeadlineAfter(int timeoutMs) {
    // Widened before the multiplication, since an int would overflow above about 2147 seconds'
    // worth of milliseconds.
    return timeoutMs < 0 ? kNoDeadline : NowUs() + int64_t(timeoutMs) * 1000;
}

uint32_t WriteError(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN ? kErrorNoData
                                                                       : WinErrorFromErrno(error);
}

}  // namespace

PipeConnection::PipeConnection(int socket) : socket_(socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A failure here is not reported; peer_ then keeps its defaults, uid 0xFFFFFFFF and pid 0.
    if (::getsockopt(socket_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        peer_.uid = credentials.uid;
        peer_.gid = credentials.gid;
        peer_.pid = credentials.pid;
    }
}

PipeConnection::~PipeConnection() {
    if (socket_ >= 0) ::close(socket_);
}

uint32_t PipeConnection::CreatePair(std::unique_ptr<PipeConnection>* first,
                                    std::unique_ptr<PipeConnection>* second) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return WinErrorFromErrno(errno);
    *first = std::make_unique<PipeConnection>(ends[0]);
    *second = std::make_unique<PipeConnection>(ends[1]);
    return kErrorSuccess;
}

uint32_t PipeConnection::WriteMessage(std::string_view message) {
    if (broken_) return kErrorPipeNotConnected;
    uint8_t length[kLengthBytes];
    for (size_t i = 0; i < kLengthBytes; ++i) length[i] = uint8_t(uint64_t(message.size()) >> (8 * i));
    size_t sent = 0;
    bool first = true;
    // The first flag forces one round for an empty message, which goes out as a record of just the
    // 8 length bytes. A message of 0x7ff9 bytes takes two records: 8 + 0x7ff8 bytes, then 1 byte.
    while (first || sent < message.size()) {
        size_t room = first ? kRecordBytes - kLengthBytes : kRecordBytes;
        size_t chunk = std::min(room, message.size() - sent);
        iovec parts[2];
        int count = 0;
        if (first) parts[count++] = {length, kLengthBytes};
        if (chunk) parts[count++] = {const_cast<char*>(message.data() + sent), chunk};
        msghdr header{};
        header.msg_iov = parts;
        header.msg_iovlen = count;
        ssize_t n;
        // MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE would by default end the
        // process.
        do n = ::sendmsg(socket_, &header, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            // The reader could not tell a cut message from a whole one, so nothing more goes.
            if (!first) broken_ = true;
            return WriteError(errno);
        }
        // A SOCK_SEQPACKET record is sent whole or not at all, so n need not be compared with the
        // chunk.
        sent += chunk;
        first = false;
    }
    return kErrorSuccess;
}

uint32_t PipeConnection::ReadRecord(char* buffer, size_t size, size_t* got, int64_t deadline) {
    for (;;) {
        if (deadline != kNoDeadline) {
            // Worked out again on each round, so that interrupted waits do not add up to more than
            // the caller's limit.
            int64_t left = std::max<int64_t>(deadline - NowUs(), 0);
            pollfd wait{socket_, POLLIN, 0};
            // Rounded up to whole milliseconds: 1 us left waits 1 ms instead of giving up early. A
            // deadline already past polls with 0 and still picks up a record that is waiting.
            int ready = ::poll(&wait, 1, int(std::min<int64_t>((left + 999) / 1000, 1 << 30)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return WinErrorFromErrno(errno);
            if (ready == 0) return kErrorSemTimeout;
        }
        // MSG_TRUNC makes recv return the record's full length even when it does not fit, which is
        // how an oversized record is noticed below.
        ssize_t n = ::recv(socket_, buffer, size, MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ECONNRESET ? kErrorBrokenPipe : WinErrorFromErrno(errno);
        if (n == 0) return kErrorBrokenPipe;
        if (size_t(n) > size) return kErrorBadPipe;  // a record longer than any we send
        *got = size_t(n);
        return kErrorSuccess;
    }
}

uint32_t PipeConnection::ReadMessage(std::string* message, int timeoutMs) {
    if (broken_) return kErrorPipeNotConnected;
    // The rest of a message begun by ReadPiece comes first, without waiting. ReadPiece itself
    // calls in only while pendingActive_ is false, so its own fetch skips this branch.
    if (pendingActive_) {
        *message = pending_.substr(pendingOffset_);
        pending_.clear();
        pendingActive_ = false;
        return kErrorSuccess;
    }
    // One deadline covers all records of the message, not each of them.
    int64_t deadline = DeadlineAfter(timeoutMs);
    char first[kRecordBytes];
    size_t got = 0;
    uint32_t error = ReadRecord(first, sizeof first, &got, deadline);
    if (error == kErrorSuccess && got < kLengthBytes) error = kErrorBadPipe;
    if (error != kErrorSuccess) {
        // A timeout or a close at this point has consumed no part of a message, so the connection
        // is not marked broken.
        if (error != kErrorSemTimeout && error != kErrorBrokenPipe) broken_ = true;
        return error;
    }
    uint64_t length = 0;
    // The cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the higher
    // bytes.
    for (size_t i = 0; i < kLengthBytes; ++i) length |= uint64_t(uint8_t(first[i])) << (8 * i);
    size_t have = got - kLengthBytes;
    // Checked before the resize, so a false length cannot make the reader allocate more than
    // kMaxMessageBytes.
    if (length > kMaxMessageBytes || have > length) {
        broken_ = true;
        return kErrorBadPipe;
    }
    message->resize(size_t(length));
    if (have) std::memcpy(message->data(), first + kLengthBytes, have);
    while (have < length) {
        // Asking for no more than the missing bytes lets ReadRecord refuse a record that runs past
        // the message's end.
        size_t want = std::min<size_t>(kRecordBytes, length - have);
        error = ReadRecord(message->data() + have, want, &got, deadline);
        if (error != kErrorSuccess) {
            // Even a timeout is final here: the next record would be taken for the start of a new
            // message.
            broken_ = true;
            message->clear();
            return error;
        }
        have += got;
    }
    return kErrorSuccess;
}

uint32_t PipeConnection::ReadPiece(std::span<char> buffer, size_t* got, int timeoutMs) {
    *got = 0;
    if (!pendingActive_) {
        if (uint32_t error = ReadMessage(&pending_, timeoutMs)) return error;
        pendingOffset_ = 0;
        pendingActive_ = true;
    }
    // For 0x4001 bytes and a 0x4000 buffer the calls give 0x4000 with kErrorMoreData, then 1 with
    // kErrorSuccess. An empty buffer makes no progress on a message that has bytes left.
    size_t n = std::min(buffer.size(), pending_.size() - pendingOffset_);
    if (n) std::memcpy(buffer.data(), pending_.data() + pendingOffset_, n);
    pendingOffset_ += n;
    *got = n;
    if (pendingOffset_ < pending_.size()) return kErrorMoreData;
    // Swapping releases the memory, where clear would keep the capacity of a message of up to 64
    // MiB.
    std::string().swap(pending_);
    pendingActive_ = false;
    return kErrorSuccess;
}

}  // namespace platform::pipe
