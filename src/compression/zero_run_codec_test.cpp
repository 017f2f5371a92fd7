/*
 * Pins the zero-run format byte by byte, then checks the capacity limit, round trips over mixed
 * data, and the decoder on broken and clamped streams. The tests go through Encode and Decode,
 * which own the buffers and turn the codec's length reporting into strings. Expected streams are
 * put together from Header, Bytes, Repeat and Counting, so the coder's output is compared with
 * bytes it did not produce.
 */
#include <gtest/gtest.h>

#include <string>

#include "compression/codecs.h"
#include "support/test_data_support.h"

namespace System_QComp {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string Repeat(int value, size_t count) {
    return std::string(count, static_cast<char>(value));
}

// Literal bytes 1, 2, 3, ... (never zero).
std::string Counting(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s.push_back(static_cast<char>(1 + i % 250));
    return s;
}

std::string Header(uint32_t n) {
    // Big-endian, as the codec writes it: 4096 becomes 00 00 10 00.
    return Bytes({int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)});
}

// The coder's output with a capacity it cannot reach; empty when the coder failed.
std::string Encode(const std::string& data, uint32_t capacity = 1 << 20) {
    std::string out(capacity, '\0');
    uint32_t length = capacity;
    bool checksum = false;
    ZeroRunCompress(out.data(), &length, data.data(), data.size(), &checksum, 0);
    EXPECT_TRUE(checksum);
    if (length >= capacity) return "";
    out.resize(length);
    return out;
}

bool Decode(const std::string& coded, uint32_t capacity, std::string* out) {
    // Filled with a non-zero byte so that zeros the decoder failed to write would show up in the
    // comparison.
    out->assign(capacity, '\x55');
    uint32_t length = capacity;
    if (!ZeroRunDecompress(out->data(), &length, coded.data(), coded.size())) return false;
    out->resize(length);
    return true;
}

TEST(QCompZeroRun, EncoderVectors) {
    // Two cases traced: 4096 zeros are 31 controls of 130 (4030 bytes) and one for the other 66,
    // coded 66 - 3 = 0x3F. In the cases that end in a single 9, that byte is the tail, hence 0xFF
    // although one literal follows. Inputs of up to 3 bytes skip the main loop and consist of a
    // tail alone.
    struct Case {
        const char* name;
        std::string data;
        std::string controls;  // the output after the 4-byte count
    } cases[] = {
        {"4096 zeros", Repeat(0, 4096), Repeat(0x7F, 31) + Bytes({0x3F})},
        {"three literals are a tail", Bytes({1, 0, 0}), Bytes({0xFF, 1, 0, 0})},
        {"three zeros are a tail", Repeat(0, 3), Bytes({0x7F})},
        {"empty", "", ""},
        {"short zero gaps stay literal", Bytes({1, 0, 0, 2, 3}), Bytes({0x84, 1, 0, 0, 2, 3})},
        {"a run of three", Bytes({1, 0, 0, 0, 2, 5}), Bytes({0x80, 1, 0x00, 0xFF, 2, 5})},
        {"128 literals", Counting(128), Bytes({0xFF}) + Counting(128)},
        {"129 literals split 1 + 128", Counting(129),
         Bytes({0x80, 1, 0xFF}) + Counting(129).substr(1)},
        {"130 literals split 128 + 2", Counting(130),
         Bytes({0xFF}) + Counting(128) + Bytes({0x81}) + Counting(130).substr(128)},
        {"131 zeros split 3 + 128", Bytes({9}) + Repeat(0, 131) + Bytes({9}),
         Bytes({0x80, 9, 0x00, 0x7D, 0xFF, 9})},
        {"133 zeros split 3 + 130", Bytes({9}) + Repeat(0, 133) + Bytes({9}),
         Bytes({0x80, 9, 0x00, 0x7F, 0xFF, 9})},
        {"134 zeros split 130 + 4", Bytes({9}) + Repeat(0, 134) + Bytes({9}),
         Bytes({0x80, 9, 0x7F, 0x01, 0xFF, 9})},
        {"trailing zeros", Bytes({5, 6, 7, 8, 0, 0}), Bytes({0x83, 5, 6, 7, 8, 0x7F})},
        {"trailing zero run", Bytes({5, 6, 0, 0, 0, 0, 0}), Bytes({0x81, 5, 6, 0x02})},
    };
    for (const Case& c : cases) {
        const std::string coded = Encode(c.data);
        EXPECT_EQ(coded, Header(c.data.size()) + c.controls) << c.name;
        if (c.data.empty()) continue;  // a count alone is too short to decode
        std::string out;
        ASSERT_TRUE(Decode(coded, c.data.size(), &out)) << c.name;
        EXPECT_EQ(out, c.data) << c.name;
    }
}

TEST(QCompZeroRun, EncoderFailsUnlessOutputEndsBeforeCapacity) {
    const std::string data = Repeat(0, 4096);
    // 36 bytes of output need a capacity of at least 37.
    EXPECT_EQ(Encode(data, 37).size(), 36u);
    // The last control would end at byte 36, which is not below the capacity, so the writer
    // refuses it.
    EXPECT_EQ(Encode(data, 36), "");
    EXPECT_EQ(Encode(data, 4), "");
    EXPECT_EQ(Encode("", 4), "");
    // An empty input succeeds with the bare count: 4 bytes, below the capacity of 5.
    EXPECT_EQ(Encode("", 5), Header(0));
}

TEST(QCompZeroRun, RoundTripsStructuredData) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // Sizes run from 20,037 to 20,740 bytes. The zeros set below are 98 to 117 bytes apart
        // depending on the seed, which shifts where literal stretches break.
        std::string data = zvtest::MixedBytes(20000 + seed * 37, seed);
        // Sprinkle short zero gaps into the literal stretches.
        for (size_t i = seed; i < data.size(); i += 97 + seed) data[i] = 0;
        const std::string coded = Encode(data);
        ASSERT_FALSE(coded.empty());
        std::string out;
        ASSERT_TRUE(Decode(coded, data.size(), &out)) << seed;
        EXPECT_TRUE(out == data) << seed;
    }
}

TEST(QCompZeroRun, DecoderRejectsBadInput) {
    // Each stream breaks one rule: 0x83 announces 4 literals but 2 follow; 0x01 yields 4 zeros and
    // 0x81 yields 2 literals where 10 bytes are declared. Header(0) has no control at all, and
    // Header(11) exceeds the capacity by one.
    struct Case {
        const char* name;
        std::string coded;
        uint32_t capacity;
    } cases[] = {
        {"shorter than 5 bytes", Header(0), 10},
        {"declared size above capacity", Header(11) + Bytes({0x7F}), 10},
        {"literal data missing", Header(4) + Bytes({0x83, 1, 2}), 10},
        {"source ends before the declared size", Header(10) + Bytes({0x01}), 10},
        {"literals end early", Header(10) + Bytes({0x81, 1, 2}), 10},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_FALSE(Decode(c.coded, c.capacity, &out)) << c.name;
    }
}

TEST(QCompZeroRun, DecoderClampsRunsToTheDeclaredSize) {
    // These are the tail forms the coder relies on: 0x7F stands for 130 zeros and 0xFF for 128
    // literals, yet both yield just the bytes still missing.
    struct Case {
        std::string coded;
        std::string plain;
    } cases[] = {
        {Header(2) + Bytes({0x7F}), Repeat(0, 2)},
        {Header(3) + Bytes({0x81, 7, 8, 0x7F}), Bytes({7, 8, 0})},
        {Header(2) + Bytes({0xFF, 4, 5}), Bytes({4, 5})},
        // Controls after the declared size is reached are never read.
        {Header(1) + Bytes({0x80, 6, 0xFF}), Bytes({6})},
    };
    for (const Case& c : cases) {
        std::string out;
        // The capacity of 16 is above each declared size, so the comparison also shows that the
        // length is set to the declared size.
        ASSERT_TRUE(Decode(c.coded, 16, &out));
        EXPECT_EQ(out, c.plain);
    }
}

}  // namespace
}  // namespace System_QComp
