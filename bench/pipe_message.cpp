// Message-mode pipe cost: a 16 MiB message and a small request/reply round trip through
// PipeConnection, each next to the same bytes sent as bare SEQPACKET records on a socketpair
// (the floor). The ratio is the price of the framing and the reassembly.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe/pipe_connection.h"

namespace {

using platform::pipe::PipeConnection;

// Measures PipeConnection and plain socketpair records under two loads, one large transfer and one
// short exchange. In each case a second thread serves one end while the benchmark thread drives
// the other. The large transfers start and join their writer in every iteration, so that cost is
// in both results, whereas the round trips keep one echo thread for the whole run.
constexpr size_t kLarge = size_t{16} << 20;
// Has to divide kLarge, since the bare loops pass a full record each time: 16 MiB / 32 KiB = 512
// records.
constexpr size_t kRecord = 0x8000;

const std::string& Large() {
    static std::string bytes(kLarge, 'x');
    return bytes;
}

void Pair(std::unique_ptr<PipeConnection>* a, std::unique_ptr<PipeConnection>* b) {
    if (PipeConnection::CreatePair(a, b) != 0) std::abort();
}

void LargeMessage(benchmark::State& state) {
    std::unique_ptr<PipeConnection> a, b;
    Pair(&a, &b);
    std::string message;
    for (auto _ : state) {
        std::thread writer([&] { a->WriteMessage(Large()); });
        // Reads while the writer is still sending. The size check makes sure that the whole
        // message was put together again, not just a part of it.
        if (b->ReadMessage(&message) != 0 || message.size() != kLarge) std::abort();
        writer.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLarge));
}
BENCHMARK(LargeMessage)->Unit(benchmark::kMillisecond)->UseRealTime();

void LargeBareRecords(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) std::abort();
    // Sized in advance, so the receive loop writes straight into place and allocates nothing.
    std::string message(kLarge, '\0');
    for (auto _ : state) {
        // The sender needs a thread of its own: send blocks once the socket's buffer is full, and
        // one thread doing both would never get to the receiving loop.
        std::thread writer([&] {
            for (size_t at = 0; at < kLarge; at += kRecord) ::send(ends[0], Large().data() + at, kRecord, 0);
        });
        // SEQPACKET keeps record boundaries, so one recv takes one record and the 512 calls here
        // pair with the 512 sends.
        for (size_t at = 0; at < kLarge; at += kRecord) ::recv(ends[1], message.data() + at, kRecord, 0);
        writer.join();
    }
    ::close(ends[0]);
    ::close(ends[1]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLarge));
}
BENCHMARK(LargeBareRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// One request out and one reply back, the agent's usual exchange.
void RoundTrip(benchmark::State& state) {
    std::unique_ptr<PipeConnection> a, b;
    Pair(&a, &b);
    // Answers until ReadMessage reports an error, which is how this thread learns that the other
    // end is gone.
    std::thread echo([&] {
        std::string request;
        while (b->ReadMessage(&request) == 0) b->WriteMessage(std::string(200, 'r'));
    });
    std::string request(100, 'q'), reply;
    for (auto _ : state) {
        a->WriteMessage(request);
        a->ReadMessage(&reply);
    }
    // Has to come before the join: destroying this end makes the echo thread's read fail, and
    // without that the join would wait for ever.
    a.reset();
    echo.join();
}
BENCHMARK(RoundTrip)->UseRealTime();

void RoundTripBare(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) std::abort();
    std::thread echo([&] {
        // Holds the 100-byte request whole. A SEQPACKET record longer than the buffer would be cut
        // off.
        char buffer[256];
        std::string reply(200, 'r');
        while (::recv(ends[1], buffer, sizeof buffer, 0) > 0) ::send(ends[1], reply.data(), reply.size(), 0);
    });
    std::string request(100, 'q');
    char buffer[256];
    for (auto _ : state) {
        ::send(ends[0], request.data(), request.size(), 0);
        ::recv(ends[0], buffer, sizeof buffer, 0);
    }
    ::shutdown(ends[0], SHUT_RDWR);
    // The shutdown makes the echo thread's recv return 0 and ends its loop. The descriptors are
    // closed after the join, when that thread no longer uses them.
    echo.join();
    ::close(ends[0]);
    ::close(ends[1]);
}
BENCHMARK(RoundTripBare)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
