/*
 * Checks the implode decoder against known data, against the external dynamite tool and against
 * damaged streams. Most tests build a stream with the zvtest encoder helpers, run it through
 * Decode and compare the result code and bytes. The comparisons with dynamite are skipped when the
 * tool is not installed, so the round trips and the checks on the code tables have to stand
 * without it. The last test goes through ImplodeDecompress, the entry point that reports only
 * success or failure.
 */
#include "compression/implode_decoder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "compression/codecs.h"
#include "compression/implode_tables.h"
#include "support/implode_encoder_support.h"
#include "support/temp_dir.h"
#include "support/test_data_support.h"

namespace System_QComp::Implode {
namespace {

struct Decoded {
    int result;
    std::string bytes;
    uint32_t handedOut;
};

// The default capacity of 4 MiB is far above any sample, so a refusal only shows up where a test
// passes a smaller one. Output is trimmed to what was written, also after an error.
Decoded Decode(const std::string& stream, size_t capacity = 1 << 22) {
    MemoryImplodeInput input(stream.data(), stream.size());
    std::string out(capacity, '\0');
    MemoryImplodeOutput output(out.data(), out.size());
    const int result = DecodeImplode(input, output);
    out.resize(output.written());
    return {result, out, input.handedOut()};
}

bool OnPath(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Decodes with dynamite. It reads only streams with uncoded literals.
bool Dynamite(const std::string& stream, std::string* out) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "in", stream);
    const std::string command = "timeout 20 dynamite '" + (dir / "in").string() + "' '" +
                                (dir / "out").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A run stopped by timeout exits with a nonzero status, so a hanging tool counts as a failure
    // and the output file is not read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *out = zvtest::ReadFile(dir / "out");
    return true;
}

std::vector<std::pair<const char*, std::string>> Samples() {
    return {
        {"text", zvtest::TextBytes(30000, 1)},
        {"random", zvtest::RandomBytes(10000, 2)},
        {"mixed", zvtest::MixedBytes(100000, 3)},
        {"zeros", std::string(9000, '\0')},
        {"all byte values",
         [] {
             // Since 7 is odd, i * 7 modulo 256 takes each byte value once per round, and r only
             // shifts the order. The three rounds give 768 bytes.
             std::string s;
             for (int r = 0; r < 3; ++r)
                 for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i * 7 + r));
             return s;
         }()},
    };
}

TEST(QCompImplode, DynamiteDecodesTheSameBytes) {
    if (!OnPath("dynamite")) GTEST_SKIP() << "dynamite is not on PATH";
    for (const auto& [name, data] : Samples()) {
        for (int dictionary = 4; dictionary <= 6; ++dictionary) {
            SCOPED_TRACE(std::string(name) + " dictionary " + std::to_string(dictionary));
            const std::string stream = zvtest::Implode(data, 0, dictionary);
            std::string peer;
            ASSERT_TRUE(Dynamite(stream, &peer));
            const Decoded ours = Decode(stream);
            ASSERT_EQ(ours.result, kImplodeOk);
            EXPECT_TRUE(ours.bytes == peer);
            EXPECT_TRUE(ours.bytes == data);
        }
    }
}

TEST(QCompImplode, DynamiteAgreesOnHandBuiltCopies) {
    if (!OnPath("dynamite")) GTEST_SKIP() << "dynamite is not on PATH";
    for (int dictionary = 4; dictionary <= 6; ++dictionary) {
        zvtest::ImplodeWriter w(0, dictionary);
        for (const char c : std::string("abcdefgh")) w.Literal(c);
        w.Copy(2, 3);    // length 2 takes its distance with 2 low bits
        w.Copy(518, 1);  // the longest copy, overlapping itself
        w.Copy(2, 256);  // the longest length-2 distance
        w.Copy(10, 7);
        w.Copy(11, 9);
        w.Copy(263, 500);
        // These add 8 * 518 = 4144 bytes to the 814 already written. That wraps the window and
        // leaves enough history for the distance of 4096 that dictionary 6 uses next.
        for (int i = 0; i < 8; ++i) w.Copy(518, 517);
        w.Copy(300, 64u << dictionary);  // the farthest distance
        for (uint32_t length = 3; length < 40; length += 5) w.Copy(length, length * 3);
        w.Literal('z');
        w.End();
        std::string peer;
        ASSERT_TRUE(Dynamite(w.bytes(), &peer));
        const Decoded ours = Decode(w.bytes());
        ASSERT_EQ(ours.result, kImplodeOk);
        EXPECT_TRUE(ours.bytes == peer) << dictionary;
        EXPECT_GT(ours.bytes.size(), 1000u);
    }
}

// Dynamite cannot read coded literals, so here the original data is the only reference.
TEST(QCompImplode, CodedLiteralsRoundTrip) {
    for (const auto& [name, data] : Samples()) {
        for (int dictionary = 4; dictionary <= 6; ++dictionary) {
            const Decoded ours = Decode(zvtest::Implode(data, 1, dictionary));
            ASSERT_EQ(ours.result, kImplodeOk) << name;
            EXPECT_TRUE(ours.bytes == data) << name << " " << dictionary;
        }
    }
}

// Every fixed code must be complete and prefix-free, or some bit pattern decodes to nothing.
TEST(QCompImplode, FixedCodesAreComplete) {
    auto check = [](const auto& codes, const char* name) {
        double kraft = 0;
        // A code of n bits takes up 1/2^n of all bit patterns, so a sum of 1 leaves none unused.
        // For the length codes this is 1/4 + 3/8 + 3/16 + 4/32 + 3/64 + 2/128 = 1.
        for (const StreamCode& c : codes) kraft += 1.0 / (1u << c.length);
        EXPECT_DOUBLE_EQ(kraft, 1.0) << name;
        for (size_t a = 0; a < codes.size(); ++a)
            for (size_t b = 0; b < codes.size(); ++b) {
                if (a == b || codes[a].length > codes[b].length) continue;
                // The first stream bit is bit 0, so a code is a prefix of a longer one when it
                // equals that code's low bits.
                const uint32_t mask = (1u << codes[a].length) - 1;
                EXPECT_NE(codes[a].bits, codes[b].bits & mask) << name << " " << a << " " << b;
            }
    };
    check(LiteralCodes(), "literal");
    check(LengthCodes(), "length");
    check(DistanceCodes(), "distance");
    // A few codes as they appear in the stream, first bit first.
    EXPECT_EQ(LengthCodes()[0].bits, 0b11);  // length 3: "11"
    EXPECT_EQ(LengthCodes()[1].length, 3);
    EXPECT_EQ(LengthCodes()[1].bits, 0b101);     // length 2: "101"
    EXPECT_EQ(LengthCodes()[15].bits, 0);        // lengths 264 and up: seven zeros
    EXPECT_EQ(DistanceCodes()[0].bits, 0b11);    // "11"
    // After the 2-bit code 00, the next canonical 4-bit code is 0100. Inverted it travels as 1011,
    // and with the first bit lowest that is stored as 0b1101.
    EXPECT_EQ(DistanceCodes()[1].bits, 0b1101);  // "1011"
    EXPECT_EQ(LiteralCodes()[' '].length, 4);
}

TEST(QCompImplode, Errors) {
    zvtest::ImplodeWriter farBack(0, 6);
    farBack.Literal('a');
    // Only one byte has been written, so a distance of 2 points before the start.
    farBack.Copy(3, 2);
    farBack.End();
    zvtest::ImplodeWriter noEnd(1, 5);
    for (const char c : std::string("no end code here")) noEnd.Literal(c);
    // Streams with zero bytes are given an explicit size, as a plain string literal would be cut
    // at the first zero.
    struct Case {
        const char* name;
        std::string stream;
        int result;
    } cases[] = {
        {"literal mode 2", std::string("\x02\x06", 2) + zvtest::Implode("x", 0, 6).substr(2),
         kImplodeBadLiteralMode},
        {"dictionary 3", std::string("\x00\x03\x00", 3), kImplodeBadDictionary},
        {"dictionary 7", std::string("\x01\x07\x00", 3), kImplodeBadDictionary},
        {"distance before the start", farBack.bytes(), kImplodeBadDistance},
        {"no end code", noEnd.bytes(), kImplodeInputEnded},
        {"empty", "", kImplodeInputEnded},
        {"header only", std::string("\x00\x04", 2), kImplodeInputEnded},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.stream);
        EXPECT_EQ(d.result, c.result) << c.name;
        // Asking again at the end of the input is allowed, but the source itself must not be given
        // out twice.
        EXPECT_LE(d.handedOut, 1u) << c.name;
    }
}

TEST(QCompImplode, OutputRefusedPastCapacity) {
    const std::string data = zvtest::TextBytes(10000, 4);
    const std::string stream = zvtest::Implode(data, 1, 6);
    // Output arrives in blocks of 4096, 4096 and 1808 bytes. Capacities 0 and 100 refuse the first
    // block, 4096 and 8191 the second, and 9999 the last one by a single byte.
    for (size_t capacity : {size_t{0}, size_t{100}, size_t{4096}, size_t{8191}, size_t{9999}}) {
        const Decoded d = Decode(stream, capacity);
        EXPECT_EQ(d.result, kImplodeOutputRefused) << capacity;
    }
    EXPECT_EQ(Decode(stream, 10000).result, kImplodeOk);
}

TEST(QCompImplode, DispatcherAdapter) {
    const std::string data = zvtest::MixedBytes(16384, 5);
    const std::string stream = zvtest::Implode(data, 0, 6);
    std::string out(data.size(), '\0');
    uint32_t length = out.size();
    ASSERT_TRUE(ImplodeDecompress(out.data(), &length, stream.data(), stream.size()));
    EXPECT_EQ(length, data.size());
    EXPECT_TRUE(out == data);
    length = out.size();
    // The end marker takes 1 + 7 + 8 = 16 bits, so losing the tail makes the decoder run out of
    // input.
    const std::string cut = stream.substr(0, stream.size() - 3);
    EXPECT_FALSE(ImplodeDecompress(out.data(), &length, cut.data(), cut.size()));
}

}  // namespace
}  // namespace System_QComp::Implode
