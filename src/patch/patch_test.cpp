/*
 * Builds patches byte by byte in strings, runs them through creation, verification and
 * application, and compares the outcome with targets and messages worked out by hand. The builders
 * stack: Body makes a plain bsdiff body, PackBsd0 packs it, and Legacy or Chunked puts a header
 * with sizes and digests in front. Refused transforms are also judged by the newest message in the
 * thread's error list. The last test needs a bsdiff tool on PATH; it converts that tool's patches
 * into this body format and expects the new file back through both layouts.
 */
#include "patch/patch.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error/thread_error.h"
#include "core/hash/md5.h"
#include "patch/bsdiff.h"
#include "support/temp_dir.h"
#include "support/test_data_support.h"

namespace Zelvarn::Patch {
namespace {

const uint8_t* U8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Lowest byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// A 4-byte sign-and-magnitude value.
std::string SM(int64_t v) {
    // The sign is the top bit, not two's complement: -5 becomes 0x80000005, stored as 05 00 00 80.
    // The mask drops anything above 31 bits, so values must lie within plus or minus 0x7FFFFFFF.
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v) & 0x7FFFFFFF;
    return U32(magnitude | (v < 0 ? 0x80000000u : 0));
}

// An 8-byte header field: the value in the first 4 bytes.
std::string Field(int64_t v) {
    // The sign therefore sits in the fourth byte, not in the eighth where the published format
    // that Offtin reads has it: Field(-1) is 01 00 00 80 and then four zeros.
    return SM(v) + std::string(4, '\0');
}

// One control step: x diff bytes are added to x source bytes, y extra bytes are copied, then z
// moves the source position, backwards when negative.
struct Triple {
    int64_t x, y, z;
};

// The header takes 32 bytes and each triple 12, so one triple with 32 extra bytes makes 76. The
// extra block has no length of its own and runs to the end of the body. newSize is written as
// given, which lets a test state a size that the triples do not fit.
std::string Body(const std::vector<Triple>& control, const std::string& diff,
                 const std::string& extra, int64_t newSize) {
    std::string ctrl;
    for (const Triple& t : control) ctrl += SM(t.x) + SM(t.y) + SM(t.z);
    return "BSDIFF40" + Field(ctrl.size()) + Field(diff.size()) + Field(newSize) + ctrl + diff +
           extra;
}

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, U8(s), s.size()));
}

// The CRC and the size come from the source string, so a test gets a mismatch by applying the
// patch to some other source. The payload has to suit the flag: the target itself for 1 and 16, a
// bsdiff body for 2, a packed body for 4.
std::string Legacy(uint8_t flag, const std::string& source, uint32_t targetSize,
                   const std::string& payload) {
    std::string h;
    h += '\x18';
    h += '\0';
    h += '\x04';
    h += static_cast<char>(flag);
    h += U32(Crc(source)) + U32(source.size()) + U32(targetSize) + std::string(8, '\0');
    return h + payload;
}

std::string Md5(const std::string& s) {
    uint8_t digest[16];
    Zelvarn::MD5(digest, s.data(), s.size());
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// The size field counts the 8 header bytes as well, so the 32 digest bytes of "MD5_" give 40.
std::string Chunk(const char (&fourcc)[5], const std::string& content) {
    return U32(FourCC(fourcc)) + U32(content.size() + 8) + content;
}

// "PTCH" fills bytes 0 to 15 and "MD5_" 16 to 55, so "XFRM" starts at 56. Its own header and the
// transform fourcc take 12 bytes, which puts the transform data at offset 68.
std::string Chunked(const char (&transform)[5], const std::string& data, const std::string& source,
                    const std::string& target) {
    return Chunk("PTCH", U32(source.size()) + U32(target.size())) +
           Chunk("MD5_", Md5(source) + Md5(target)) + Chunk("XFRM", U32(FourCC(transform)) + data);
}

// Packs with the +1 zero-run coding of "BSD0", after a u32 stored size.
std::string PackBsd0(const std::string& body, uint32_t storedSize) {
    // The stored size is a parameter because the layouts count differently: a chunked patch stores
    // body.size(), a legacy one body.size() + 24.
    std::string out = U32(storedSize);
    size_t i = 0;
    while (i < body.size()) {
        size_t zeros = 0;
        while (i + zeros < body.size() && body[i + zeros] == 0 && zeros < 128) ++zeros;
        if (zeros >= 2) {
            // A control byte below 0x80 stands for one zero more than its value, so 128 zeros
            // become 0x7F. The cap of 128 in the count above keeps the top bit clear.
            out += static_cast<char>(zeros - 1);
            i += zeros;
            continue;
        }
        // Reaching this point means that body[i] and body[i + 1] are not both zero, so the loop
        // takes at least one byte and literals - 1 below cannot underflow. A lone zero travels as
        // a literal; the run stops where two zeros in a row begin.
        size_t literals = 0;
        while (i + literals < body.size() && literals < 128 &&
               !(body[i + literals] == 0 && i + literals + 1 < body.size() &&
                 body[i + literals + 1] == 0))
            ++literals;
        // The top bit marks literals and the low 7 bits hold their count less one: "ab" is packed
        // as 81 61 62.
        out += static_cast<char>(0x80 | (literals - 1));
        out += body.substr(i, literals);
        i += literals;
    }
    return out;
}

using Zelvarn::File::ErrorMessage;

// The list starts with the newest message. It may be null, so callers assert on it before reading
// fields.
const ErrorMessage* LastError() {
    return Zelvarn::File::GetThreadError()->messages;
}

// Applies a whole patch into a target buffer of targetSize bytes.
bool Apply(const std::string& patch, const std::string& source, size_t targetSize,
           std::string* target) {
    // Refilling before every call wipes the result of the previous one, so a patch that writes
    // nothing cannot pass on bytes left over from an earlier success.
    target->assign(targetSize, '\x5A');
    return ApplyPatch(patch.data(), patch.size(), target->data(), targetSize, source.data(),
                      source.size());
}

// The range is symmetric: all bits set is -0x7FFFFFFF, one above the two's complement minimum, and
// the sign bit alone reads as plain 0.
TEST(PatchNumbers, SignMagnitudeAndFourCC) {
    struct Case {
        uint32_t raw;
        int64_t value;
    } cases[] = {{0, 0},
                 {5, 5},
                 {0x80000005u, -5},
                 {0x80000000u, 0},
                 {0x7FFFFFFF, 0x7FFFFFFF},
                 {0xFFFFFFFFu, -0x7FFFFFFF}};
    for (const Case& c : cases) EXPECT_EQ(ReadSignMagnitude(U8(U32(c.raw))), c.value) << c.raw;
    EXPECT_EQ(FourCC("PTCH"), 0x48435450u);
}

TEST(PatchChunks, SearchRules) {
    const std::string other = Chunk("ABCD", "12345678");  // 16 bytes
    // In "size past the end" the second chunk starts at 16 and 16 + 0xFFFFFFF0 is 0x100000000. A
    // 32-bit position would wrap to 0 and search the same chunks forever; the 64-bit one lands
    // past the end and the search stops. In "fewer than 8 bytes left" 5 bytes remain at offset 16,
    // too few for a header even though the fourcc matches.
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t start;
        uint32_t wanted;
        bool found;
        uint64_t offset;
    } cases[] = {
        {"first chunk", Chunk("MD5_", std::string(32, 'm')), 0, kChunkMd5, true, 0},
        {"after another chunk", other + Chunk("XFRM", "abcd"), 0, kChunkTransform, true, 16},
        // "PTCH" is stepped over by 16 whatever its size field holds.
        {"PTCH steps 16", U32(kChunkPatch) + U32(1000) + std::string(8, 'p') + Chunk("MD5_", ""), 0,
         kChunkMd5, true, 16},
        {"size 0 stops", U32(FourCC("ABCD")) + U32(0) + Chunk("XFRM", ""), 0, kChunkTransform,
         false, 0},
        {"fewer than 8 bytes left", other + "XFRM\x0c", 0, kChunkTransform, false, 0},
        {"size past the end", other + U32(FourCC("ABCD")) + U32(0xFFFFFFF0u), 0, kChunkTransform,
         false, 0},
        {"from an offset", other + other + Chunk("XFRM", ""), 16, kChunkTransform, true, 32},
    };
    for (const Case& c : cases) {
        uint64_t offset = c.start;
        PatchChunkHeader header{};
        EXPECT_EQ(
            FindPatchChunkInBuffer(c.bytes.data(), c.bytes.size(), &offset, c.wanted, &header),
            c.found)
            << c.name;
        // The expected offset has a meaning just for a hit, so misses stop here and the file
        // search below is run on the hits alone.
        if (!c.found) continue;
        EXPECT_EQ(offset, c.offset) << c.name;
        EXPECT_EQ(header.fourcc, c.wanted) << c.name;

        struct File {
            const std::string* bytes;
            int reads = 0;
        } file{&c.bytes};
        // PositionedRead is a plain function pointer, so the lambda may capture nothing and gets
        // its state through the void pointer.
        auto read = [](void* f, uint64_t position, void* out, uint32_t length) {
            auto* file = static_cast<File*>(f);
            ++file->reads;
            // A read that does not fit is refused as a whole instead of being shortened, so a
            // search that asked for a header beyond the end would fail here.
            if (position + length > file->bytes->size()) return false;
            std::memcpy(out, file->bytes->data() + position, length);
            return true;
        };
        uint64_t fileOffset = c.start;
        PatchChunkHeader fileHeader{};
        EXPECT_TRUE(
            FindPatchChunkInFile(read, &file, c.bytes.size(), &fileOffset, c.wanted, &fileHeader))
            << c.name;
        EXPECT_EQ(fileOffset, c.offset);
        EXPECT_EQ(fileHeader.size, header.size);
    }
}

TEST(PatchCreate, RefusalsAndTheirReasons) {
    const std::string source = "source";
    const std::string goodLegacy = Legacy(1, source, 3, "abc");
    // The three copies differ from the good patch in one header byte: offset 0 is the low byte of
    // the header size, 2 the version and 3 the transform flag. The flag 8 is not among the values
    // accepted in the getter test below.
    std::string wrongHeaderSize = goodLegacy;
    wrongHeaderSize[0] = 25;
    std::string wrongVersion = goodLegacy;
    wrongVersion[2] = 3;
    std::string wrongFlag = goodLegacy;
    wrongFlag[3] = 8;
    const std::string ptch = Chunk("PTCH", U32(6) + U32(3));
    // The digest bytes are arbitrary, because CreatePatch is given no source to compare them with.
    const std::string md5 = Chunk("MD5_", std::string(32, 'd'));
    // Two reasons are less than obvious. The cut "MD5_" chunk is found by its header at 16, but
    // its size of 40 moves the search to 56 in a 26-byte patch, so the transform chunk is the one
    // reported missing. With a zero-size chunk in front, the bytes "AB" are read as a legacy
    // header size of 0x4241, which is not 24.
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"short", "tiny", "Failed to read old-style header - too short?"},
        {"header size", wrongHeaderSize, "Old style patch - header size mismatch"},
        {"version", wrongVersion, "Old style patch - version mismatch"},
        {"flag", wrongFlag, "Old style patch - Invalid flag for transform type"},
        {"no MD5 chunk", ptch + Chunk("XFRM", U32(kTransformCopy)),
         "New style patch - couldn't find MD5 chunk"},
        {"no transform chunk", ptch + md5, "New style patch - couldn't find transform chunk"},
        // Chunks that do not fit the data make the patch invalid.
        {"transform chunk under 12 bytes", ptch + md5 + U32(kChunkTransform) + U32(10) + "xx",
         "Unknown patch type!"},
        {"transform past the end", ptch + md5 + U32(kChunkTransform) + U32(100) + "COPY",
         "Unknown patch type!"},
        {"PTCH cut short", U32(kChunkPatch) + U32(16) + "abcd", "Unknown patch type!"},
        {"MD5 chunk cut short", ptch + U32(kChunkMd5) + U32(40) + "ab",
         "New style patch - couldn't find transform chunk"},
        // A chunk of size 0 before "PTCH" hides it: the bytes are read as a legacy header.
        {"zero-size chunk before PTCH",
         U32(FourCC("ABCD")) + U32(0) + Chunked("COPY", "", source, source),
         "Old style patch - header size mismatch"},
    };
    for (const Case& c : cases) {
        // Starting from null makes the text comparison fail for a refusal that sets no reason.
        const char* reason = nullptr;
        EXPECT_EQ(CreatePatch(c.bytes.data(), c.bytes.size(), &reason), nullptr) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
    }
}

TEST(PatchCreate, GettersOfBothLayouts) {
    const std::string source = "the source file";
    const std::string target = "the target";
    // The bytes stay in a named string because the patch must not outlive them. A temporary passed
    // to CreatePatch would be gone before the getters run.
    const std::string legacyBytes = Legacy(4, source, target.size(), "PAYLOAD!");
    std::unique_ptr<Patch> legacy = CreatePatch(legacyBytes.data(), legacyBytes.size());
    ASSERT_NE(legacy, nullptr);
    EXPECT_STREQ(legacy->GetTypeName(), "legacy");
    EXPECT_EQ(legacy->GetSourceSize(), source.size());
    EXPECT_EQ(legacy->GetTargetSize(), target.size());
    EXPECT_EQ(legacy->GetTransformType(), kTransformBsdiffPacked);
    EXPECT_EQ(legacy->GetHeaderSize(), 24u);
    uint32_t length = 0;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(legacy->GetPayload(&length)), 8),
              "PAYLOAD!");
    EXPECT_EQ(length, 8u);

    const std::string chunkedBytes = Chunked("BSDP", "data", source, target);
    std::unique_ptr<Patch> chunked = CreatePatch(chunkedBytes.data(), chunkedBytes.size());
    ASSERT_NE(chunked, nullptr);
    EXPECT_STREQ(chunked->GetTypeName(), "v2patch");
    EXPECT_EQ(chunked->GetSourceSize(), source.size());
    EXPECT_EQ(chunked->GetTargetSize(), target.size());
    EXPECT_EQ(chunked->GetTransformType(), kTransformBsdiff);
    EXPECT_EQ(chunked->GetHeaderSize(), 16u + 40u + 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunked->GetPayload(&length)), 4), "data");
    EXPECT_EQ(length, 4u);

    // Creation does not weigh the payload against the target size: an empty payload for a 1-byte
    // target is accepted under all five flags. That comparison is left to Apply.
    for (uint8_t flag : {1, 2, 4, 16, 32}) {
        const std::string bytes = Legacy(flag, source, 1, "");
        EXPECT_NE(CreatePatch(bytes.data(), bytes.size()), nullptr) << int(flag);
    }
}

TEST(PatchVerify, DigestMismatchTexts) {
    const std::string source = "abc";
    const std::string legacyBytes = Legacy(1, source, 1, "x");
    auto legacy = CreatePatch(legacyBytes.data(), legacyBytes.size());
    std::string reason;
    EXPECT_TRUE(legacy->VerifySource(source.data(), source.size(), &reason));
    EXPECT_FALSE(legacy->VerifySource("abd", 3, &reason));
    char expected[96];
    // The whole text is compared, so wording and letter case are part of the contract: the CRC is
    // lowercase hex padded to eight digits, while the MD5 message further down uses uppercase.
    std::snprintf(expected, sizeof(expected), "(CRC mismatch: expected 0x%08x, actual 0x%08x.)",
                  Crc("abc"), Crc("abd"));
    EXPECT_EQ(reason, expected);

    const std::string chunkedBytes = Chunked("COPY", "", source, source);
    auto chunked = CreatePatch(chunkedBytes.data(), chunkedBytes.size());
    EXPECT_TRUE(chunked->VerifySource(source.data(), source.size(), &reason));
    EXPECT_FALSE(chunked->VerifySource("", 0, &reason));
    EXPECT_EQ(reason,
              "(MD5 mismatch: expected 0x900150983CD24FB0D6963F7D28E17F72, "
              "actual 0xD41D8CD98F00B204E9800998ECF8427E.)");
}

TEST(PatchLegacy, ChecksBeforeTheTransform) {
    const std::string source = "old contents";
    const std::string payload = "brand new!";
    const std::string copy = Legacy(1, source, payload.size(), payload);
    std::string target;
    ASSERT_TRUE(Apply(copy, source, payload.size(), &target));
    EXPECT_EQ(target, payload);
    // A legacy patch accepts a target buffer larger than its stated target size, here 12 bytes for
    // a 10-byte payload. The first 10 are compared; nothing is required of the last two.
    ASSERT_TRUE(
        Apply(Legacy(16, source, payload.size(), payload), source, payload.size() + 2, &target));
    EXPECT_EQ(target.substr(0, payload.size()), payload);

    // "old contentz" has the same 12 bytes of length as the real source, so the size agrees and
    // the refusal rests on the CRC. In the "payload too big" case the 10 payload bytes exceed both
    // the stated size of 2 and the buffer of 4.
    EXPECT_FALSE(Apply(copy, "old contentz", payload.size(), &target)) << "CRC";
    EXPECT_FALSE(Apply(copy, source + "!", payload.size(), &target)) << "source size";
    EXPECT_FALSE(Apply(copy, source, payload.size() - 1, &target)) << "target too small";
    EXPECT_FALSE(Apply(Legacy(1, source, 2, payload), source, 4, &target)) << "payload too big";
    EXPECT_FALSE(Apply(Legacy(32, source, 0, payload), source, 10, &target)) << "COUP";
}

TEST(PatchLegacy, BsdiffBodiesDirectAndPacked) {
    const std::string source = "0123456789";
    // Two diff bytes of +1 over "01", then three extra bytes.
    const std::string body = Body({{2, 3, 0}}, std::string("\x01\x01", 2), "xyz", 5);
    std::string target;
    ASSERT_TRUE(Apply(Legacy(2, source, 5, body), source, 5, &target));
    EXPECT_EQ(target, "12xyz");
    // The body is 32 + 12 + 2 + 3 = 49 bytes, so the legacy stored size is 73.
    const std::string packed = PackBsd0(body, body.size() + 24);
    ASSERT_TRUE(Apply(Legacy(4, source, 5, packed), source, 5, &target));
    EXPECT_EQ(target, "12xyz");
    // The whole patch must hold at least 32 bytes.
    EXPECT_FALSE(Apply(Legacy(2, source, 5, "1234567"), source, 5, &target));
    // A stored size under 24 would underflow.
    EXPECT_FALSE(Apply(Legacy(4, source, 5, U32(23) + "\x80\x01\x80\x01"), source, 5, &target));
}

TEST(PatchBsd0, UnpackVectors) {
    // The first vector reads as two literals (81), three zeros (02) and one literal (80), 6 bytes
    // in all. Input that ends early is no error: the rest of the requested size reads as zeros.
    // The string literals are split after the hex escapes because "\x81ab" would take the letters
    // as further hex digits.
    struct Case {
        const char* name;
        std::string packed;
        uint32_t size;
        std::string plain;
    } cases[] = {
        {"runs are one longer",
         std::string("\x81"
                     "ab"
                     "\x02"
                     "\x80"
                     "c",
                     6),
         6, std::string("ab\0\0\0c", 6)},
        {"a run of 128 zeros", std::string("\x7F", 1), 128, std::string(128, '\0')},
        {"clamped to the size",
         std::string("\x83"
                     "abcd",
                     5),
         2, "ab"},
        {"early end reads as zeros",
         std::string("\x81"
                     "ab",
                     3),
         5, std::string("ab\0\0\0", 5)},
        {"literals cut by the input",
         std::string("\x85"
                     "ab",
                     3),
         4, std::string("ab\0\0", 4)},
    };
    for (const Case& c : cases) {
        UnpackedBody body = UnpackBsd0(U8(c.packed), c.packed.size(), c.size);
        ASSERT_NE(body, nullptr) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), c.size), c.plain) << c.name;
    }
    // A requested size of 0 gives null even though the same input unpacks at size 6.
    EXPECT_EQ(UnpackBsd0(U8(cases[0].packed), 6, 0), nullptr);
}

// No packed byte gives more than 128 unpacked ones; a size beyond that cannot come from the
// input and is refused before anything is allocated.
TEST(UnpackBsd0, SizeBeyondTheLargestExpansionIsRefused) {
    const std::string zeros(1024, '\x7F');  // each control: 128 zero bytes
    // 1024 controls of 128 zeros reach exactly 131072 bytes, the largest size accepted for this
    // input; 131073 is refused. With an input length of 0 the limit is 0, so even a size of 1
    // fails.
    EXPECT_NE(UnpackBsd0(U8(zeros), zeros.size(), 1024 * 128), nullptr);
    EXPECT_EQ(UnpackBsd0(U8(zeros), zeros.size(), 1024 * 128 + 1), nullptr);
    EXPECT_EQ(UnpackBsd0(U8(zeros), zeros.size(), 0xFFFFFFFF), nullptr);
    EXPECT_EQ(UnpackBsd0(U8(zeros), 0, 1), nullptr);
}

// A legacy "BSD0" patch whose stored size is 100 unpacks 76 bytes: exactly a 76-byte body.
TEST(PatchBsd0, LegacyStoredSizeCountsTheHeader) {
    const std::string source(40, 's');
    const std::string extra(32, 'e');
    // 32 header bytes, 12 control bytes and 32 extra bytes make the 76. A stored size of 101 asks
    // for a 77th byte, which the packed input does not supply and which therefore reads as zero.
    const std::string body = Body({{0, 32, 0}}, "", extra, 32);
    ASSERT_EQ(body.size(), 76u);
    std::string target;
    EXPECT_TRUE(Apply(Legacy(4, source, 32, PackBsd0(body, 100)), source, 32, &target));
    EXPECT_EQ(target, extra);
    // One more stored byte becomes an unconsumed extra byte; one less cuts the extra block.
    EXPECT_FALSE(Apply(Legacy(4, source, 32, PackBsd0(body, 101)), source, 32, &target));
    EXPECT_FALSE(Apply(Legacy(4, source, 32, PackBsd0(body, 99)), source, 32, &target));
}

TEST(PatchChunkedTransforms, CopyCoupAndUnknown) {
    const std::string source = "unchanged file";
    std::string target;
    // In the chunked layout "COPY" takes its bytes from the source and needs no transform data.
    // The legacy flag 1 takes them from the payload instead.
    ASSERT_TRUE(Apply(Chunked("COPY", "", source, source), source, source.size(), &target));
    EXPECT_EQ(target, source);

    struct Case {
        const char* name;
        std::string patch;
        size_t targetSize;
        uint32_t fourcc;
        uint32_t dataLength;
    } cases[] = {
        {"COPY with unequal lengths", Chunked("COPY", "", source, source), source.size() + 1,
         kTransformCopy, 0},
        {"CPOG", Chunked("CPOG", "data", source, source), source.size(), kTransformCopyOriginal, 4},
        {"unknown", Chunked("ABCD", "xy", source, source), source.size(), FourCC("ABCD"), 2},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Apply(c.patch, source, c.targetSize, &target)) << c.name;
        const ErrorMessage* m = LastError();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->code, 1006u);
        EXPECT_EQ(m->category, 4u);
        // The fourcc is printed as a decimal number, followed by the lengths of the data, the
        // target and the source. For the "COPY" case the text ends in 1498435395 0 15 14.
        const std::string text = "Zelvarn::Patch::ApplyTransform - apply patch error " +
                                 std::to_string(c.fourcc) + " " + std::to_string(c.dataLength) +
                                 " " + std::to_string(c.targetSize) + " " +
                                 std::to_string(source.size());
        EXPECT_EQ(m->text, text) << c.name;
    }

    // "COUP" fails without recording an error, so the marker added just before must still be the
    // newest message.
    Zelvarn::File::AddError(1, "marker", 9);
    EXPECT_FALSE(Apply(Chunked("COUP", "", source, source), source, source.size(), &target));
    EXPECT_STREQ(LastError()->text, "marker");
}

TEST(PatchChunkedTransforms, BsdiffDirectAndPackedWithoutSourceChecks) {
    const std::string source = "abcdef";
    // The first triple adds 0, 0, 1 to "abc" for "abd", copies "XY", then skips one source byte,
    // from 3 to 4. The second adds 2 to "e" and gives "g".
    const std::string body = Body({{3, 2, 1}, {1, 0, 0}}, std::string("\0\0\x01\x02", 4), "XY", 6);
    std::string target;
    // The chunked layout checks neither the source's size nor its digest.
    const std::string other = "zzzzzzzzzzzzzz";
    // The "PTCH" chunk states a target of 1 byte, yet the 6-byte target is accepted: the size that
    // has to agree is the one in the bsdiff body.
    ASSERT_TRUE(Apply(Chunked("BSDP", body, other, "x"), source, 6, &target));
    EXPECT_EQ(target, "abdXYg");
    ASSERT_TRUE(
        Apply(Chunked("BSD0", PackBsd0(body, body.size()), other, "x"), source, 6, &target));
    EXPECT_EQ(target, "abdXYg");
    // One byte of data cannot hold the 4-byte stored size that leads a "BSD0" block.
    EXPECT_FALSE(Apply(Chunked("BSD0", "\x01", source, source), source, 6, &target));
}

TEST(PatchBsdiffBody, Vectors) {
    // A source position outside the 8 bytes is no error; the diff byte is then written as it is.
    // From position 7 the diff 01 07 gives "H" + 1 = "I", then a raw 07. From position -1 the diff
    // 05 05 gives a raw 05, then "A" + 5 = "F".
    const std::string source = "ABCDEFGH";
    // Success needs the target filled and the control, diff and extra blocks used up exactly; even
    // a leftover triple of three zeros is refused. The cases with a negative or oversized block
    // length spell out the header by hand, because Body derives those fields from the real blocks.
    // The short body is 31 bytes, one less than the header.
    struct Case {
        const char* name;
        std::string body;
        size_t targetSize;
        bool ok;
        std::string target;  // checked when ok
    } cases[] = {
        {"copy through diff", Body({{8, 0, 0}}, std::string(8, '\0'), "", 8), 8, true, source},
        {"negative z seeks back", Body({{2, 0, -2}, {2, 0, 0}}, std::string(4, '\0'), "", 4), 4,
         true, "ABAB"},
        {"diff past the source end stays raw",
         Body({{0, 0, 7}, {2, 0, 0}}, std::string("\x01\x07", 2), "", 2), 2, true, "I\x07"},
        {"old position before the source", Body({{0, 0, -1}, {2, 0, 0}}, "\x05\x05", "", 2), 2,
         true,
         "\x05"
         "F"},
        {"extra only", Body({{0, 3, 100}}, "", "xyz", 3), 3, true, "xyz"},
        {"control ends early", Body({{2, 0, 0}}, std::string(4, '\0'), "", 4), 4, false, ""},
        {"extra left over", Body({{0, 2, 0}}, "", "xyz", 2), 2, false, ""},
        {"diff left over", Body({{1, 0, 0}}, "ab", "", 1), 1, false, ""},
        {"control left over", Body({{1, 0, 0}, {0, 0, 0}}, "a", "", 1), 1, false, ""},
        {"x past the target", Body({{3, 0, 0}}, "abc", "", 2), 2, false, ""},
        {"negative x", Body({{-1, 2, 0}}, "", "ab", 2), 2, false, ""},
        {"negative y", Body({{0, -1, 0}}, "", "ab", 2), 2, false, ""},
        {"diff shorter than x", Body({{2, 0, 0}}, "a", "b", 2), 2, false, ""},
        {"target size differs", Body({{0, 2, 0}}, "", "ab", 2), 3, false, ""},
        {"bad magic", "BSDIFF41" + Body({{0, 1, 0}}, "", "a", 1).substr(8), 1, false, ""},
        {"short body", Body({}, "", "", 0).substr(0, 31), 0, false, ""},
        {"negative control length",
         "BSDIFF40" + Field(-12) + Field(0) + Field(1) + SM(0) + SM(1) + SM(0) + "a", 1, false, ""},
        {"negative diff length",
         "BSDIFF40" + Field(12) + Field(-1) + Field(1) + SM(0) + SM(1) + SM(0) + "a", 1, false, ""},
        {"blocks past the body",
         "BSDIFF40" + Field(12) + Field(100) + Field(1) + SM(0) + SM(1) + SM(0) + "a", 1, false,
         ""},
        {"empty target", Body({}, "", "", 0), 0, true, ""},
    };
    for (const Case& c : cases) {
        std::string target(c.targetSize, '\x33');
        const bool ok =
            ApplyBsdiffBody(U8(c.body), c.body.size(), reinterpret_cast<uint8_t*>(target.data()),
                            c.targetSize, U8(source), source.size());
        EXPECT_EQ(ok, c.ok) << c.name;
        // After a failure the target's contents are left open, so they are compared just when both
        // the result and the expectation are success.
        if (ok && c.ok) {
            EXPECT_EQ(target, c.target) << c.name;
        }
    }
}

// ---- bsdiff as a peer

bool OnPath(const char* tool) {
    // The shell's command -v exits with 0 when it can resolve the name; its output is discarded.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Bunzip(const std::string& in) {
    bz_stream stream{};
    // The ASSERT_ macros return without a value and do not compile in a function that returns a
    // string, so the helpers use EXPECT_, which records the failure and carries on.
    EXPECT_EQ(BZ2_bzDecompressInit(&stream, 0, 0), BZ_OK);
    std::string out;
    // bzlib declares next_in as a pointer to non-const char although it does not write through it.
    stream.next_in = const_cast<char*>(in.data());
    stream.avail_in = in.size();
    char buffer[65536];
    int result;
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        result = BZ2_bzDecompress(&stream);
        // avail_out is the room left over, so the difference is what this round produced. The last
        // round, which returns BZ_STREAM_END, is appended too before the loop ends.
        out.append(buffer, sizeof(buffer) - stream.avail_out);
    } while (result == BZ_OK);
    EXPECT_EQ(result, BZ_STREAM_END);
    BZ2_bzDecompressEnd(&stream);
    return out;
}

// The published format's 8-byte sign-and-magnitude number.
int64_t Offtin(const char* p) {
    uint64_t raw = 0;
    // Collects the bytes lowest first; bit 63 is the sign and the other 63 bits are the magnitude.
    for (int i = 0; i < 8; ++i) raw |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    const int64_t magnitude = static_cast<int64_t>(raw & 0x7FFFFFFFFFFFFFFFull);
    return (raw >> 63) != 0 ? -magnitude : magnitude;
}

// Turns a published BSDIFF40 file (three bzip2 blocks, 8-byte numbers) into this engine's body.
std::string ConvertPublishedPatch(const std::string& published) {
    EXPECT_EQ(published.substr(0, 8), "BSDIFF40");
    // The first two numbers are lengths of compressed blocks, so they serve to cut the file apart
    // and are not passed on. Body writes new ones from the unpacked blocks, with 12-byte triples
    // in place of 24-byte ones.
    const int64_t controlSize = Offtin(published.data() + 8);
    const int64_t diffSize = Offtin(published.data() + 16);
    const int64_t newSize = Offtin(published.data() + 24);
    const std::string control = Bunzip(published.substr(32, controlSize));
    const std::string diff = Bunzip(published.substr(32 + controlSize, diffSize));
    // The extra block has no length in the header and reaches to the end of the file.
    const std::string extra = Bunzip(published.substr(32 + controlSize + diffSize));
    std::vector<Triple> triples;
    for (size_t i = 0; i + 24 <= control.size(); i += 24)
        triples.push_back({Offtin(control.data() + i), Offtin(control.data() + i + 8),
                           Offtin(control.data() + i + 16)});
    EXPECT_EQ(control.size() % 24, 0u);
    return Body(triples, diff, extra, newSize);
}

struct FilePair {
    const char* name;
    std::string oldFile;
    std::string newFile;
};

std::vector<FilePair> Pairs() {
    std::vector<FilePair> pairs;
    const std::string text = zvtest::TextBytes(64 * 1024, 31);
    std::string edited = text;
    // Flips one bit in single bytes 4099 apart: 16 edits over 64 KiB, with the length unchanged.
    for (size_t i = 100; i < edited.size(); i += 4099) edited[i] ^= 0x20;
    pairs.push_back({"small edits", text, edited});
    pairs.push_back({"inserted block", text,
                     text.substr(0, 20000) + zvtest::RandomBytes(3000, 4) + text.substr(20000)});
    pairs.push_back({"removed block", text, text.substr(0, 10000) + text.substr(18000)});
    const std::string binary = zvtest::MixedBytes(4 << 20, 33);
    // Keeps the first 1 MiB, then puts 5000 bytes in place of 2000, so everything behind that
    // point shifts by 3000 before the scattered edits below.
    std::string newer =
        binary.substr(0, 1 << 20) + zvtest::RandomBytes(5000, 6) + binary.substr((1 << 20) + 2000);
    for (size_t i = 7; i < newer.size(); i += 65537) newer[i] = static_cast<char>(newer[i] + 3);
    pairs.push_back({"4 MiB binary", binary, newer});
    pairs.push_back({"one byte to more", "x", "new file"});
    return pairs;
}

TEST(PatchBsdiffPeer, PublishedPatchesReproduceTheNewFile) {
    if (!OnPath("bsdiff")) GTEST_SKIP() << "bsdiff is not on PATH";
    zvtest::TempDir dir;
    for (const FilePair& pair : Pairs()) {
        SCOPED_TRACE(pair.name);
        zvtest::WriteFile(dir / "old", pair.oldFile);
        zvtest::WriteFile(dir / "new", pair.newFile);
        // The single quotes keep a temporary path with spaces together as one shell argument.
        const std::string command = "bsdiff '" + (dir / "old").string() + "' '" +
                                    (dir / "new").string() + "' '" + (dir / "patch").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string body = ConvertPublishedPatch(zvtest::ReadFile(dir / "patch"));
        // One body goes through all four routes, plain and packed in both layouts. The packed
        // legacy patch alone adds 24 to the stored size.
        const std::string patches[] = {
            Chunked("BSDP", body, pair.oldFile, pair.newFile),
            Chunked("BSD0", PackBsd0(body, body.size()), pair.oldFile, pair.newFile),
            Legacy(2, pair.oldFile, pair.newFile.size(), body),
            Legacy(4, pair.oldFile, pair.newFile.size(), PackBsd0(body, body.size() + 24)),
        };
        for (const std::string& patch : patches) {
            std::string target;
            ASSERT_TRUE(Apply(patch, pair.oldFile, pair.newFile.size(), &target));
            // Comparing to a bool keeps a failure from printing files of about 4 MiB.
            EXPECT_TRUE(target == pair.newFile);
        }
    }
}

}  // namespace
}  // namespace Zelvarn::Patch
