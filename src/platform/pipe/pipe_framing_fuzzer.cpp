// A peer that sends arbitrary records: the input is a list of records (two bytes of length,
// little-endian, then the bytes) sent on one end of a socket pair, which is then closed; the
// other end reads messages and pieces until it fails. Nothing may hang, and every message
// handed out must be whole and within the limit.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "platform/pipe/pipe_connection.h"
#include "platform/pipe/pipe_errors.h"

using platform::pipe::PipeConnection;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    const int peer = ends[0];
    PipeConnection reader(ends[1]);
    // The first byte picks how the reader reads: whole messages, or pieces of that size.
    const size_t pieceSize = size > 0 ? data[0] : 0;
    size_t at = size > 0 ? 1 : 0;
    while (at + 2 <= size) {
        size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        if (::send(peer, data + at, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
        at += length;
    }
    ::close(peer);

    std::array<char, 256> buffer;
    for (int step = 0; step < 1000; ++step) {
        uint32_t error;
        if (pieceSize == 0) {
            std::string message;
            error = reader.ReadMessage(&message, 0);
            if (error == platform::kErrorSuccess &&
                message.size() > platform::pipe::kMaxMessageBytes)
                std::abort();
        } else {
            size_t got = 0;
            error = reader.ReadPiece(std::span<char>(buffer.data(), pieceSize), &got, 0);
            if (got > pieceSize) std::abort();
            if (error == platform::pipe::kErrorMoreData) continue;
        }
        if (error != platform::kErrorSuccess) break;
    }
    return 0;
}
