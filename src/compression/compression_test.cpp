/*
 * Tests Compress and Decompress as a pair and against the libraries' own decoders. CompressBlock
 * and DecompressBlock wrap the two calls with separate or shared buffers and prefilled start
 * values, and the round trips build on them. A parameterised suite crosses the inputs with the
 * pass lists; the other tests pin down container bytes, the choice of the winner, failures with
 * the messages they leave, and use from several threads. Tests of error messages read the calling
 * thread's record right after the call.
 */
#include "compression/compression.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/error/thread_error.h"
#include "support/test_data_support.h"

namespace System_QComp {
namespace {

using Passes = std::vector<CompressionPass>;

struct Compressed {
    std::string block;
    bool checksum = false;
};

// inPlace: the destination is the source buffer itself.
Compressed CompressBlock(const std::string& data, const Passes& passes, bool inPlace) {
    std::string buffer = data;
    std::string separate(data.size(), '\x55');
    // Starts out of range so that a Compress that did not write it fails the check below; the min
    // then keeps the copy inside the buffer.
    uint32_t length = 0xFFFFFFFF;
    Compressed result;
    // Starts as true, so a false result shows that Compress cleared the flag.
    result.checksum = !result.checksum;
    void* destination = inPlace ? buffer.data() : separate.data();
    EXPECT_TRUE(Compress(destination, &length, &result.checksum, buffer.data(),
                         static_cast<uint32_t>(data.size()), static_cast<uint32_t>(passes.size()),
                         passes.data()));
    EXPECT_LE(length, data.size());
    result.block.assign(static_cast<const char*>(destination),
                        std::min<size_t>(length, data.size()));
    return result;
}

// inPlace: the block lies at the end of the destination, as the sector reader places it.
bool DecompressBlock(const std::string& block, size_t expected, std::string* out, bool inPlace) {
    std::string buffer(expected, '\x55');
    uint32_t length = static_cast<uint32_t>(expected);
    bool ok;
    // A block larger than the destination cannot be laid inside it and goes through separate
    // buffers. Otherwise a 40-byte block for 4096 bytes starts at offset 4056, where output
    // written from offset 0 would run into it.
    if (inPlace && block.size() <= expected) {
        std::memcpy(buffer.data() + expected - block.size(), block.data(), block.size());
        ok = Decompress(buffer.data(), &length, buffer.data() + expected - block.size(),
                        static_cast<uint32_t>(block.size()));
    } else {
        ok = Decompress(buffer.data(), &length, block.data(), static_cast<uint32_t>(block.size()));
    }
    // After a failure the caller gets the full-size buffer with whatever was written to it, so the
    // tests compare the contents only after success.
    if (ok) {
        EXPECT_EQ(length, expected);
        buffer.resize(length);
    }
    *out = buffer;
    return ok;
}

uint8_t Type(const std::string& block) {
    return static_cast<uint8_t>(block[0]);
}

bool ChecksumExpected(const std::string& block, size_t plain) {
    // Length decides first: the first byte of a stored block is data and may happen to equal a
    // type such as 0x02.
    if (block.size() == plain) return true;
    const uint8_t type = Type(block);
    return !(type == kTypeZlib || type == kTypeBzip2 || type == kTypeLzma);
}

struct Input {
    const char* name;
    std::string data;
};

// Built on the first call and then kept, since both the parameter range of the suite and the tests
// themselves ask for it.
const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs = {
        {"3 bytes", "abc"},
        {"4 KiB zeros", std::string(4096, '\0')},
        {"16 KiB text", zvtest::TextBytes(16384, 1)},
        {"16 KiB random", zvtest::RandomBytes(16384, 2)},
        {"1 MiB mixed", zvtest::MixedBytes(1 << 20, 3)},
    };
    return inputs;
}

// The 15 lists and 5 inputs make 75 tests, each compressing twice and decoding both blocks twice.
// The last list holds all seven types and is taken through back() by the test of tiny blocks, so
// new lists belong before it.
const std::vector<Passes>& PassLists() {
    static const std::vector<Passes> lists = {
        {{kTypeZlib, 0}},
        {{kTypeZlib, 1}},
        {{kTypeZlib, 2}},
        {{kTypeImplode, 0}},
        {{kTypeBzip2, 0}},
        {{kTypeLzma, 0}},
        {{kTypeZeroRun, 0}},
        {{kTypeZeroRunZlib, 0}},
        {{kTypeZeroRunZlib, 1}},
        {{kTypeZeroRunBzip2, 0}},
        {{kTypeZlib, 1}, {kTypeLzma, 0}},
        {{kTypeImplode, 0}, {kTypeZeroRun, 0}},
        {{kTypeZeroRun, 0}, {kTypeZlib, 2}, {kTypeBzip2, 0}},
        {{kTypeZeroRunBzip2, 0}, {kTypeZeroRunZlib, 2}, {kTypeLzma, 0}, {kTypeZeroRun, 0}},
        {{kTypeZlib, 0},
         {kTypeImplode, 0},
         {kTypeBzip2, 0},
         {kTypeLzma, 0},
         {kTypeZeroRun, 0},
         {kTypeZeroRunZlib, 0},
         {kTypeZeroRunBzip2, 0}},
    };
    return lists;
}

std::string Describe(const Passes& passes) {
    std::string text;
    for (const CompressionPass& p : passes)
        text += "{" + std::to_string(p.type) + "," + std::to_string(p.level) + "}";
    return text;
}

// Every input through every pass list, one test per pair so that they run side by side.
class QCompRoundTripEach : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(QCompRoundTripEach, InputThroughPassList) {
    // Element 0 of the parameter is the pass list and element 1 the input, in the order in which
    // Combine receives its ranges below.
    const Input& input = Inputs()[std::get<1>(GetParam())];
    const Passes& passes = PassLists()[std::get<0>(GetParam())];
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(input.name) + " " + Describe(passes) +
                     (inPlace ? " in place" : " separate"));
        const Compressed c = CompressBlock(input.data, passes, inPlace);
        EXPECT_EQ(c.checksum, ChecksumExpected(c.block, input.data.size()));
        // Equal length means stored, so the bytes must be the input itself. A coded block must
        // name one of the passes, and never implode, whose compressor always fails.
        if (c.block.size() == input.data.size()) {
            EXPECT_EQ(c.block, input.data);
        } else {
            const bool listed =
                std::any_of(passes.begin(), passes.end(),
                            [&](const CompressionPass& p) { return p.type == Type(c.block); });
            EXPECT_TRUE(listed) << int(Type(c.block));
            EXPECT_NE(Type(c.block), kTypeImplode);
        }
        for (bool decodeInPlace : {false, true}) {
            std::string out;
            ASSERT_TRUE(DecompressBlock(c.block, input.data.size(), &out, decodeInPlace));
            EXPECT_TRUE(out == input.data) << "decoded in place: " << decodeInPlace;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PassListsAndInputs, QCompRoundTripEach,
                         ::testing::Combine(::testing::Range<size_t>(0, PassLists().size()),
                                            ::testing::Range<size_t>(0, Inputs().size())));

TEST(QCompRoundTrip, CompressibleInputsAreCodedByEachLibraryPass) {
    // The chains need zeros: their first stage must shrink the block on its own.
    const std::string text = std::string(3000, '\0') + zvtest::TextBytes(13384, 7);
    // Each type runs as a single pass, so a shorter block must carry that type. The zero-run coder
    // on its own is tried afterwards on pure zeros.
    for (uint8_t type : {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeZeroRunZlib, kTypeZeroRunBzip2}) {
        const Compressed c = CompressBlock(text, {{type, 0}}, false);
        ASSERT_LT(c.block.size(), text.size());
        EXPECT_EQ(Type(c.block), type);
    }
    const Compressed zeros = CompressBlock(std::string(4096, '\0'), {{kTypeZeroRun, 0}}, false);
    EXPECT_EQ(Type(zeros.block), kTypeZeroRun);
}

// The payload after the type byte is a plain stream of the library's format.
TEST(QCompIndependentDecoders, PayloadsDecodeWithTheLibrariesOwnCalls) {
    for (const Input& input : Inputs()) {
        if (input.data.size() < 1024) continue;
        SCOPED_TRACE(input.name);
        const size_t n = input.data.size();
        const Compressed z = CompressBlock(input.data, {{kTypeZlib, 0}}, false);
        // A block of full length is stored and has no type byte to skip. For a shorter one, data()
        // + 1 hands over the bare payload.
        if (z.block.size() < n) {
            std::string out(n, '\0');
            uLongf produced = n;
            ASSERT_EQ(
                uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                           reinterpret_cast<const Bytef*>(z.block.data() + 1), z.block.size() - 1),
                Z_OK);
            EXPECT_EQ(produced, n);
            EXPECT_TRUE(out == input.data);
        }
        const Compressed b = CompressBlock(input.data, {{kTypeBzip2, 0}}, false);
        if (b.block.size() < n) {
            std::string out(n, '\0');
            unsigned int produced = n;
            ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &produced,
                                                 const_cast<char*>(b.block.data() + 1),
                                                 b.block.size() - 1, 0, 0),
                      BZ_OK);
            EXPECT_EQ(produced, n);
            EXPECT_TRUE(out == input.data);
        }
        const Compressed l = CompressBlock(input.data, {{kTypeLzma, 0}}, false);
        if (l.block.size() < n) {
            // After the leading 0 the block is an .lzma file: properties, size, stream.
            ASSERT_EQ(l.block[1], 0);
            lzma_stream stream = LZMA_STREAM_INIT;
            ASSERT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
            // The 16 spare bytes let a stream longer than n show up in total_out instead of
            // stopping for lack of room.
            std::string out(n + 16, '\0');
            stream.next_in = reinterpret_cast<const uint8_t*>(l.block.data() + 2);
            // Two bytes come before the .lzma header: the type byte and the 0.
            stream.avail_in = l.block.size() - 2;
            stream.next_out = reinterpret_cast<uint8_t*>(out.data());
            stream.avail_out = out.size();
            EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
            EXPECT_EQ(stream.total_out, n);
            lzma_end(&stream);
            out.resize(n);
            EXPECT_TRUE(out == input.data);
        }
    }
}

TEST(QCompContainers, LzmaHeaderCarriesPropertiesDictionaryAndSize) {
    // In these cases the dictionary is the first power of two above the size, with 4096 as the
    // least: 16384 gives 32768, 1000 gives 4096, 70000 gives 131072.
    struct Case {
        size_t size;
        uint32_t dictionary;
    } cases[] = {{16384, 32768}, {20000, 32768}, {1000, 4096}, {70000, 131072}};
    for (const Case& c : cases) {
        const std::string data = zvtest::TextBytes(c.size, 11);
        const Compressed l = CompressBlock(data, {{kTypeLzma, 0}}, false);
        ASSERT_LT(l.block.size(), data.size());
        // Offsets in the block: type at 0, the zero at 1, properties at 2, dictionary at 3 to 6,
        // size at 7 to 14, then the stream.
        const auto* b = reinterpret_cast<const uint8_t*>(l.block.data());
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(b[2], (2 * 5 + 0) * 9 + 3);  // pb 2, lp 0, lc 3
        uint32_t dictionary = 0;
        // The field is little-endian: 32768 is stored as 00 80 00 00.
        for (int i = 0; i < 4; ++i) dictionary |= uint32_t{b[3 + i]} << (8 * i);
        EXPECT_EQ(dictionary, c.dictionary) << c.size;
        uint64_t size = 0;
        // Each byte is widened to 64 bits first, since the shifts go up to 56.
        for (int i = 0; i < 8; ++i) size |= uint64_t{b[7 + i]} << (8 * i);
        EXPECT_EQ(size, c.size);
    }
}

TEST(QCompContainers, ZlibLevelAndWindowFollowPassAndInputSize) {
    const std::string text = zvtest::TextBytes(16384, 5);
    // FLEVEL in the header's second byte: 0 fastest, 2 default, 3 maximum.
    struct LevelCase {
        uint8_t level;
        int flevel;
    } levels[] = {{1, 3}, {2, 0}, {0, 2}, {7, 2}};
    for (const LevelCase& c : levels) {
        const Compressed z = CompressBlock(text, {{kTypeZlib, c.level}}, false);
        // FLEVEL is the top two bits of the byte. The cast comes first because a negative char
        // would carry its sign into the shift.
        EXPECT_EQ(static_cast<uint8_t>(z.block[2]) >> 6, c.flevel) << int(c.level);
    }
    // CINFO in the first byte is the window bits less 8 (zlib raises 8 to 9).
    struct WindowCase {
        size_t size;
        int cinfo;
    } windows[] = {{200, 1}, {512, 1}, {513, 2}, {4096, 4}, {16384, 6}, {16385, 7}, {100000, 7}};
    // The expected window is the smallest from 9 to 15 bits that covers the input: 512 bytes fit 9
    // bits (CINFO 1), 513 need 10 (2), 16385 need 15 (7), and 100000 stay at 15, the format's
    // maximum.
    for (const WindowCase& c : windows) {
        const Compressed z = CompressBlock(zvtest::TextBytes(c.size, 9), {{kTypeZlib, 0}}, false);
        ASSERT_LT(z.block.size(), c.size);
        EXPECT_EQ(static_cast<uint8_t>(z.block[1]) >> 4, c.cinfo) << c.size;
    }
}

TEST(QCompCompress, AllZeroBlockWithZeroRunIs37Bytes) {
    const Compressed c = CompressBlock(std::string(4096, '\0'), {{kTypeZeroRun, 0}}, false);
    std::string expected = "\x20";
    // The explicit length keeps the zero bytes, at which a plain literal would end. Read high byte
    // first, the four bytes are 0x1000, the 4096 bytes of the input. The total is 1 + 4 + 31 + 1 =
    // 37.
    expected += std::string("\x00\x00\x10\x00", 4);
    expected += std::string(31, '\x7F');
    expected += '\x3F';
    EXPECT_EQ(c.block, expected);
    EXPECT_TRUE(c.checksum);
}

TEST(QCompCompress, TinyBlocksAreStoredWithTheChecksumFlag) {
    // A 3-byte block would have to shrink to 2 with its type byte, leaving one byte for the coded
    // data. The single "x" does not reach a codec at all, as RunStage turns away inputs under 2
    // bytes.
    for (const std::string& data : {std::string("abc"), std::string(3, '\0'), std::string("x")}) {
        const Compressed c = CompressBlock(data, PassLists().back(), false);
        EXPECT_EQ(c.block, data);
        EXPECT_TRUE(c.checksum);
    }
    const Compressed empty = CompressBlock("", {{kTypeZlib, 0}}, false);
    EXPECT_EQ(empty.block, "");
}

TEST(QCompCompress, NoPassesCopiesTheSource) {
    const std::string data = zvtest::TextBytes(1000, 3);
    const Compressed c = CompressBlock(data, {}, false);
    EXPECT_EQ(c.block, data);
    EXPECT_FALSE(c.checksum);
}

TEST(QCompCompress, SmallerResultWinsWhicheverComesFirst) {
    const std::string text = zvtest::TextBytes(16384, 21);
    const size_t zlibSize = CompressBlock(text, {{kTypeZlib, 1}}, false).block.size();
    const size_t lzmaSize = CompressBlock(text, {{kTypeLzma, 0}}, false).block.size();
    // With equal sizes the earlier pass would win, and the expected type would depend on the
    // order.
    ASSERT_NE(zlibSize, lzmaSize);
    const uint8_t smaller = zlibSize < lzmaSize ? kTypeZlib : kTypeLzma;
    // Both orders and both buffer layouts cover a leader that is replaced and one that stays, held
    // in the destination or in a scratch slot.
    for (const Passes& passes :
         {Passes{{kTypeZlib, 1}, {kTypeLzma, 0}}, Passes{{kTypeLzma, 0}, {kTypeZlib, 1}}}) {
        for (bool inPlace : {false, true}) {
            const Compressed c = CompressBlock(text, passes, inPlace);
            EXPECT_EQ(Type(c.block), smaller);
            EXPECT_EQ(c.block.size(), std::min(zlibSize, lzmaSize));
        }
    }
}

TEST(QCompCompress, UnrecognisedPassTypeFailsWithItsCodeRecorded) {
    const std::string data = zvtest::TextBytes(4096, 2);
    std::string out(data.size(), '\0');
    uint32_t length = 0;
    bool checksum = false;
    // The valid zlib pass comes first, yet the unknown second type still fails the whole call.
    const CompressionPass passes[] = {{kTypeZlib, 0}, {0x41, 0}};
    EXPECT_FALSE(Compress(out.data(), &length, &checksum, data.data(), data.size(), 2, passes));
    const Zelvarn::File::ErrorMessage* m = Zelvarn::File::GetThreadError()->messages;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 0x41u);
    EXPECT_EQ(m->category, 4u);
    EXPECT_STREQ(m->text, "System_QComp::Compress - Unrecognized Compression Type");
}

TEST(QCompDecompress, EqualLengthIsCopiedWhateverTheFirstByte) {
    // 0x02 and 0x30 are types and 0xEE is none; at equal length the byte is not looked at, so
    // neither a decoder nor a type error comes into play.
    for (const char first : {'\x02', '\x30', '\xEE'}) {
        const std::string block = std::string(1, first) + "rest of the stored block";
        for (bool inPlace : {false, true}) {
            std::string out;
            ASSERT_TRUE(DecompressBlock(block, block.size(), &out, inPlace));
            EXPECT_EQ(out, block);
        }
    }
}

TEST(QCompDecompress, SizeErrorsRecord87) {
    // The text shows the expected size, the source size and the expected size again. A block of 20
    // bytes is too long for 10 bytes of data, and an empty one has no type byte to read.
    struct Case {
        size_t blockSize;
        uint32_t expected;
        const char* text;
    } cases[] = {
        {20, 10, "System_QComp::Decompress - size error 10 20 10"},
        {0, 10, "System_QComp::Decompress - size error 10 0 10"},
    };
    for (const Case& c : cases) {
        std::string block(c.blockSize, '\x02');
        std::string out(64, '\0');
        uint32_t length = c.expected;
        EXPECT_FALSE(Decompress(out.data(), &length, block.data(), c.blockSize));
        const Zelvarn::File::ErrorMessage* m = Zelvarn::File::GetThreadError()->messages;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->code, 87u);
        EXPECT_EQ(m->category, 4u);
        EXPECT_STREQ(m->text, c.text);
    }
}

TEST(QCompDecompress, UnrecognisedTypeRecordsTheTypeByte) {
    // The space ends the hex escape. At well under 100 bytes the block passes the size checks and
    // reaches the type lookup.
    const std::string block = "\x41 not a coding";
    std::string out(100, '\0');
    uint32_t length = 100;
    EXPECT_FALSE(Decompress(out.data(), &length, block.data(), block.size()));
    const Zelvarn::File::ErrorMessage* m = Zelvarn::File::GetThreadError()->messages;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 0x41u);
    EXPECT_STREQ(m->text, "System_QComp::Decompress - Unrecognized Compression Type");
}

TEST(QCompDecompress, ShortOrLongDecodesFail) {
    const std::string text = std::string(3000, '\0') + zvtest::TextBytes(13384, 8);
    for (uint8_t type : {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeZeroRunZlib, kTypeZeroRunBzip2}) {
        const Compressed c = CompressBlock(text, {{type, 0}}, false);
        ASSERT_LT(c.block.size(), text.size());
        std::string out;
        // A destination one byte larger than the data: the decode comes up short.
        EXPECT_FALSE(DecompressBlock(c.block, text.size() + 1, &out, false)) << int(type);
        // One byte smaller: the data does not fit.
        EXPECT_FALSE(DecompressBlock(c.block, text.size() - 1, &out, false)) << int(type);
    }
    const Compressed z = CompressBlock(std::string(4096, '\0'), {{kTypeZeroRun, 0}}, false);
    std::string out;
    EXPECT_FALSE(DecompressBlock(z.block, 4097, &out, false));
    // Declared size larger than the destination.
    EXPECT_FALSE(DecompressBlock(z.block, 4095, &out, false));
}

TEST(QCompDecompress, DamagedPayloadsFailWithoutRecord) {
    const std::string data = std::string(4000, '\0') + zvtest::TextBytes(16384, 9);
    for (uint8_t type :
         {kTypeZlib, kTypeBzip2, kTypeLzma, kTypeZeroRun, kTypeZeroRunZlib, kTypeZeroRunBzip2}) {
        const Compressed c = CompressBlock(data, {{type, 0}}, false);
        ASSERT_LT(c.block.size(), data.size());
        // Half the block still has its type byte, so the lookup succeeds and it is the decoding
        // that fails.
        const std::string truncated = c.block.substr(0, c.block.size() / 2);
        // If the marker is still the first message afterwards, the failed decode added none in
        // front of it.
        Zelvarn::File::AddError(1, "marker", 9);
        std::string out;
        EXPECT_FALSE(DecompressBlock(truncated, data.size(), &out, false)) << int(type);
        EXPECT_STREQ(Zelvarn::File::GetThreadError()->messages->text, "marker");
    }
}

TEST(QCompDecompress, LzmaContainerChecks) {
    const std::string text = zvtest::TextBytes(8192, 4);
    const std::string block = CompressBlock(text, {{kTypeLzma, 0}}, false).block;
    std::string out;
    ASSERT_TRUE(DecompressBlock(block, text.size(), &out, false));
    std::string badLead = block;
    badLead[1] = 1;
    EXPECT_FALSE(DecompressBlock(badLead, text.size(), &out, false));
    std::string badProperties = block;
    // The highest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first bad one.
    badProperties[2] = static_cast<char>(225);
    EXPECT_FALSE(DecompressBlock(badProperties, text.size(), &out, false));
    // Type, zero, 5 bytes of properties and dictionary, and 8 of size make 15, so 14 bytes cut the
    // header short.
    EXPECT_FALSE(DecompressBlock(block.substr(0, 14), text.size(), &out, false));
    // The size field is not read: a wrong value changes nothing.
    std::string badSize = block;
    // The low byte of 8192 is 0, so the field now claims 8277.
    badSize[7] = static_cast<char>(badSize[7] ^ 0x55);
    ASSERT_TRUE(DecompressBlock(badSize, text.size(), &out, false));
    EXPECT_TRUE(out == text);
}

// Writers that do not know the size end the stream with an end marker; one right after the
// expected size is accepted, one before it is not.
TEST(QCompDecompress, LzmaEndMarkerAfterTheExpectedSize) {
    const std::string text = zvtest::TextBytes(10000, 5);
    lzma_options_lzma options;
    // lzma_lzma_preset returns true on failure.
    ASSERT_FALSE(lzma_lzma_preset(&options, 6));
    options.dict_size = 1 << 16;
    lzma_stream stream = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    std::string alone(text.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(text.data());
    stream.avail_in = text.size();
    stream.next_out = reinterpret_cast<uint8_t*>(alone.data());
    stream.avail_out = alone.size();
    // The .lzma encoder marks the size as unknown in the header and closes the stream with an end
    // marker.
    ASSERT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    alone.resize(stream.total_out);
    lzma_end(&stream);
    // The .lzma header (properties, dictionary, size) is the container's after its 0 byte.
    const std::string block = std::string(1, static_cast<char>(kTypeLzma)) + '\0' + alone;
    std::string out;
    ASSERT_TRUE(DecompressBlock(block, text.size(), &out, false));
    EXPECT_TRUE(out == text);
    ASSERT_TRUE(DecompressBlock(block, text.size(), &out, true));
    EXPECT_TRUE(out == text);
    EXPECT_FALSE(DecompressBlock(block, text.size() + 1, &out, false)) << "the marker comes early";
    EXPECT_FALSE(DecompressBlock(block, text.size() - 1, &out, false));
}

TEST(QCompConcurrency, ThreadsCompressAndDecompressAtOnce) {
    const std::string data = zvtest::MixedBytes(256 * 1024, 17);
    std::vector<std::thread> threads;
    // Each thread writes its own int, so no lock is needed, and the joins come before the vector
    // is read. A vector<bool> would pack the flags into shared storage and break this.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            const uint8_t types[] = {kTypeZlib, kTypeLzma, kTypeZeroRunZlib};
            for (int round = 0; round < 4; ++round) {
                // Neighbouring threads start on different types and change type each round, so the
                // codecs run side by side and also follow one another on the same thread. 256 KiB
                // in 16 KiB pieces over 4 rounds gives 64 round trips a thread.
                const uint8_t type = types[(t + round) % 3];
                for (size_t offset = 0; offset < data.size(); offset += 16384) {
                    const std::string piece = data.substr(offset, 16384);
                    std::string block(piece.size(), '\0');
                    uint32_t length = 0;
                    bool checksum;
                    const CompressionPass pass{type, 0};
                    Compress(block.data(), &length, &checksum, piece.data(), piece.size(), 1,
                             &pass);
                    std::string out(piece.size(), '\0');
                    uint32_t produced = piece.size();
                    if (!Decompress(out.data(), &produced, block.data(), length) || out != piece)
                        ++failures[t];
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}

}  // namespace
}  // namespace System_QComp
