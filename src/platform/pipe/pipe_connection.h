#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// One end of a connected message-mode pipe. Every message arrives whole and alone, whatever
// its size (an empty one too); ReadPiece hands a message out in pieces the way a Windows
// message-mode read does, with kErrorMoreData until the last one.
namespace platform::pipe {

// The largest message a reader takes; a longer one ends the connection with kErrorBadPipe.
inline constexpr size_t kMaxMessageBytes = 64u << 20;

// Who is on the other end, as the kernel saw it when the connection was made.
struct PeerIdentity {
    uint32_t uid = 0xFFFFFFFF;
    uint32_t gid = 0xFFFFFFFF;
    int32_t pid = 0;
};

// Waiting times in milliseconds; kWaitForever waits without a limit.
inline constexpr int kWaitForever = -1;

class PipeConnection {
  public:
    // Takes over a connected AF_UNIX SOCK_SEQPACKET socket (closed with this object).
    explicit PipeConnection(int socket);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Two connected ends, as socketpair makes them; for tests and in-process peers.
    static uint32_t CreatePair(std::unique_ptr<PipeConnection>* first,
                               std::unique_ptr<PipeConnection>* second);

    // Sends one message whole; blocks while the reader is behind. kErrorNoData when the other
    // end has closed.
    uint32_t WriteMessage(std::string_view message);

    // Reads the next message whole, replacing *message. kErrorBrokenPipe when the other end
    // closed before a message began, kErrorSemTimeout when none came within timeoutMs,
    // kErrorBadPipe for bytes that are not a message. After a failure in the middle of a
    // message the connection is unusable (kErrorPipeNotConnected from then on).
    uint32_t ReadMessage(std::string* message, int timeoutMs = kWaitForever);

    // Copies the next part of the current message (reading a new one when none is in hand)
    // into buffer: kErrorSuccess with its last part, kErrorMoreData while more of it is left.
    // Failures as ReadMessage.
    uint32_t ReadPiece(std::span<char> buffer, size_t* got, int timeoutMs = kWaitForever);

    const PeerIdentity& Peer() const { return peer_; }

    // The socket, for waiting on it together with other handles.
    int Handle() const { return socket_; }

  private:
    uint32_t ReadRecord(char* buffer, size_t size, size_t* got, int64_t deadline);

    int socket_;
    bool broken_ = false;
    PeerIdentity peer_;
    std::string pending_;  // the message ReadPiece is handing out
    size_t pendingOffset_ = 0;
    bool pendingActive_ = false;
};

}  // namespace platform::pipe
