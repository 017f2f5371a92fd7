/*
 * Exercises message framing over real socket pairs, both between two connections and with
 * hand-made records sent to one connection. Known byte patterns go in on one end and are compared
 * after whole reads, piecewise reads and a mix of both. The remaining cases check which error each
 * kind of timeout, close or malformed record gives, and whether the connection can still be used
 * afterwards.
 */
#include "platform/pipe/pipe_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/pipe/pipe_errors.h"

namespace platform::pipe {
namespace {

// Bytes that show a shifted or dropped byte anywhere: NULs included.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // The i / 251 term shifts the sequence every 251 bytes, so it does not simply repeat every 256
    // and a lost block of that size would show.
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

// Two connected ends for one test; both close when it goes out of scope, unless the test resets
// one earlier.
struct Pair {
    std::unique_ptr<PipeConnection> a, b;
    Pair() { EXPECT_EQ(PipeConnection::CreatePair(&a, &b), kErrorSuccess); }
};

TEST(PipeConnection, MessagesOfEverySizeCrossWholeAndInOrder) {
    // The sizes sit around the record limits: 0x7ff8 bytes just fill the first record after its 8
    // length bytes, and 0x7ff9 need a second one.
    const size_t sizes[] = {0,       1,       3,       4,         0x3fff,       0x4000, 0x4001,
                            0x7ff8,  0x7ff9,  0x8000,  0x8008,    5 * 0x4000 + 1, 1 << 20,
                            16u << 20};
    Pair pair;
    // The writer has its own thread because a send blocks once the socket buffer is full, and the
    // largest messages do not fit in it.
    std::thread writer([&] {
        for (size_t size : sizes) EXPECT_EQ(pair.a->WriteMessage(Pattern(size)), kErrorSuccess);
    });
    for (size_t size : sizes) {
        // Old content in the string shows that a read replaces it, also for the empty message.
        std::string message = "left over";
        ASSERT_EQ(pair.b->ReadMessage(&message), kErrorSuccess) << size;
        EXPECT_EQ(message.size(), size);
        EXPECT_TRUE(message == Pattern(size)) << size;
    }
    writer.join();
}

TEST(PipeConnection, PiecesReportMoreDataUntilTheLast) {
    // Pieces are the size divided by 0x4000, rounded up, but at least one: 7 * 0x4000 + 5 bytes
    // give 7 full pieces and one of 5, and an empty message still gives one.
    struct Case {
        size_t size, pieces;
    } cases[] = {{0, 1}, {3, 1}, {4, 1}, {0x4000, 1}, {0x4001, 2}, {7 * 0x4000, 7},
                 {7 * 0x4000 + 5, 8}};
    Pair pair;
    std::thread writer([&] {
        for (const Case& c : cases) EXPECT_EQ(pair.a->WriteMessage(Pattern(c.size)), kErrorSuccess);
    });
    for (const Case& c : cases) {
        std::string joined;
        size_t pieces = 0;
        uint32_t result;
        do {
            char buffer[0x4000];
            // The odd starting value shows that got is set even when no byte is copied.
            size_t got = 99;
            result = pair.b->ReadPiece(buffer, &got);
            ASSERT_TRUE(result == kErrorSuccess || result == kErrorMoreData) << result;
            // A piece that is not the last must fill the buffer completely.
            if (result == kErrorMoreData) {
                EXPECT_EQ(got, sizeof buffer);
            }
            joined.append(buffer, got);
            ++pieces;
        } while (result == kErrorMoreData);
        EXPECT_EQ(pieces, c.pieces) << c.size;
        EXPECT_TRUE(joined == Pattern(c.size)) << c.size;
    }
    writer.join();
}

TEST(PipeConnection, WholeReadAfterAPieceTakesTheRest) {
    Pair pair;
    ASSERT_EQ(pair.a->WriteMessage(Pattern(0x4000 + 10)), kErrorSuccess);
    ASSERT_EQ(pair.a->WriteMessage("next"), kErrorSuccess);
    char buffer[0x4000];
    size_t got = 0;
    ASSERT_EQ(pair.b->ReadPiece(buffer, &got), kErrorMoreData);
    std::string rest;
    // ReadMessage returns the 10 bytes left over from the first message, not "next", and leaves
    // ReadPiece ready to start on the following one.
    ASSERT_EQ(pair.b->ReadMessage(&rest), kErrorSuccess);
    EXPECT_TRUE(rest == Pattern(0x4000 + 10).substr(0x4000));
    ASSERT_EQ(pair.b->ReadPiece(buffer, &got), kErrorSuccess);
    EXPECT_EQ(std::string(buffer, got), "next");
}

TEST(PipeConnection, CloseAndSilenceAreTold) {
    Pair pair;
    std::string message;
    EXPECT_EQ(pair.b->ReadMessage(&message, 20), kErrorSemTimeout);
    // A timeout before a message begins leaves the connection usable.
    ASSERT_EQ(pair.a->WriteMessage("late"), kErrorSuccess);
    ASSERT_EQ(pair.b->ReadMessage(&message, 1000), kErrorSuccess);
    EXPECT_EQ(message, "late");
    pair.a.reset();
    EXPECT_EQ(pair.b->ReadMessage(&message), kErrorBrokenPipe);
    // The close seen by the read did not mark the connection broken, so this write reaches the
    // socket and gets the write-side error instead of kErrorPipeNotConnected.
    EXPECT_EQ(pair.b->WriteMessage("to nobody"), kErrorNoData);
}

// Raw records on one end, a connection on the other: what a foreign or dying peer can send.
TEST(PipeConnection, ForeignRecordsAreRefused) {
    auto record = [](std::initializer_list<int> bytes) {
        std::string r;
        for (int b : bytes) r += char(b);
        return r;
    };
    // The fourth byte counts units of 16 MiB, so 5 gives a length over the 64 MiB limit.
    std::string tooLong = record({0, 0, 0, 5, 0, 0, 0, 0});  // 80 MiB
    struct Case {
        const char* what;
        std::vector<std::string> records;
        bool closeAfter;
        uint32_t error;
    } cases[] = {
        {"record shorter than a length", {record({1, 2, 3})}, false, kErrorBadPipe},
        {"length above the limit", {tooLong}, false, kErrorBadPipe},
        {"more bytes than the length", {record({1, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'})}, false,
         kErrorBadPipe},
        {"continuation longer than the rest", {record({2, 0, 0, 0, 0, 0, 0, 0, 'a'}), "bc"}, false,
         kErrorBadPipe},
        {"closed in the middle", {record({9, 0, 0, 0, 0, 0, 0, 0, 'a'})}, true, kErrorBrokenPipe},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        // The reader owns and closes ends[1]; ends[0] stays a bare descriptor that the test closes
        // itself.
        PipeConnection reader(ends[1]);
        for (const std::string& r : c.records) ASSERT_EQ(::send(ends[0], r.data(), r.size(), 0), ssize_t(r.size()));
        // Records already queued stay readable after the close, so the reader gets the first
        // record and then finds the end.
        if (c.closeAfter) ::close(ends[0]);
        std::string message;
        EXPECT_EQ(reader.ReadMessage(&message, 1000), c.error) << c.what;
        // Each of these failures must stick: the second call is refused before it looks at the
        // socket.
        EXPECT_EQ(reader.ReadMessage(&message, 0), kErrorPipeNotConnected) << c.what;
        if (!c.closeAfter) ::close(ends[0]);
    }
}

TEST(PipeConnection, PairKnowsItsOwnProcess) {
    Pair pair;
    // The kernel records the effective user id, so that is the one to compare with.
    EXPECT_EQ(pair.a->Peer().uid, ::geteuid());
    EXPECT_EQ(pair.a->Peer().pid, ::getpid());
}

}  // namespace
}  // namespace platform::pipe
