/*
 * Converts PartialHeader to and from two 24-byte layouts and sizes the bitfield stored with them.
 * Writers and parsers share fixed offsets through Put and Get, so each pair must change together.
 * Parsing checks the layout; HeaderFits then decides whether the header belongs to the file
 * wanted.
 */
#include "storage/partial_header.h"

#include <cstdlib>
#include <cstring>

#include "storage/storage_source.h"

namespace Zelvarn::Storage {

namespace {

constexpr uint8_t kTrailerMagic[4] = {'p', 't', 'v', '3'};
constexpr uint8_t kMetaMagic[8] = {'P', 'A', 'R', 'T', 'I', 'A', 'L', '1'};

// Stores the lowest byte first whatever the host's byte order: 0x0102 in 4 bytes becomes 02 01 00
// 00.
void Put(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Widening each byte before the shift keeps shifts of 32 and more defined; bytes must not exceed
// 8.
uint64_t Get(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
    return value;
}

}  // namespace

// Testing the remainder, rather than adding blockSize - 1 first, cannot overflow for a huge
// totalSize. 10 bytes in blocks of 4 give 2 + 1 = 3.
uint64_t BlockCount(uint64_t totalSize, uint32_t blockSize) {
    if (blockSize == 0) return 0;
    return totalSize / blockSize + (totalSize % blockSize != 0);
}

uint64_t BitfieldBytes(uint64_t totalSize, uint32_t blockSize) {
    const uint64_t blocks = BlockCount(totalSize, blockSize);
    return blocks / 8 + (blocks % 8 != 0);
}

void WriteTrailer(const PartialHeader& header, std::span<uint8_t, kHeaderSize> out) {
    memcpy(out.data(), kTrailerMagic, 4);
    Put(out.data() + 4, kTrailerFormat, 4);
    Put(out.data() + 8, static_cast<uint32_t>(header.versionId), 4);
    Put(out.data() + 12, header.totalSize, 8);
    Put(out.data() + 20, header.blockSize, 4);
}

std::optional<PartialHeader> ParseTrailer(std::span<const uint8_t, kHeaderSize> bytes) {
    if (memcmp(bytes.data(), kTrailerMagic, 4) != 0) return std::nullopt;
    if (Get(bytes.data() + 4, 4) != kTrailerFormat) return std::nullopt;
    PartialHeader header;
    header.versionId = static_cast<int32_t>(Get(bytes.data() + 8, 4));
    header.totalSize = Get(bytes.data() + 12, 8);
    header.blockSize = static_cast<uint32_t>(Get(bytes.data() + 20, 4));
    if (header.blockSize == 0) return std::nullopt;
    return header;
}

void WriteMetaHeader(const PartialHeader& header, std::span<uint8_t, kHeaderSize> out) {
    memcpy(out.data(), kMetaMagic, 8);
    Put(out.data() + 8, header.totalSize, 8);
    Put(out.data() + 16, static_cast<uint32_t>(header.versionId), 4);
    Put(out.data() + 20, header.blockSize, 4);
}

// Unlike ParseTrailer, this lets a block size of 0 through; HeaderFits turns it away by comparing
// with kBlockSize.
std::optional<PartialHeader> ParseMetaHeader(std::span<const uint8_t, kHeaderSize> bytes) {
    if (memcmp(bytes.data(), kMetaMagic, 8) != 0) return std::nullopt;
    PartialHeader header;
    header.totalSize = Get(bytes.data() + 8, 8);
    header.versionId = static_cast<int32_t>(Get(bytes.data() + 16, 4));
    header.blockSize = static_cast<uint32_t>(Get(bytes.data() + 20, 4));
    return header;
}

// The ids are widened first because the absolute value of INT32_MIN does not fit in 32 bits. Ids 5
// and -5 match.
bool HeaderFits(const PartialHeader& header, uint64_t totalSize, int32_t versionId) {
    return header.totalSize == totalSize && header.blockSize == kBlockSize &&
           std::llabs(int64_t{header.versionId}) == std::llabs(int64_t{versionId});
}

}  // namespace Zelvarn::Storage
