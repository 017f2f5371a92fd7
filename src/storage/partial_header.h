#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The on-disk headers of partial files. All integers are little-endian.
namespace Zelvarn::Storage {

inline constexpr uint32_t kHeaderSize = 24;
inline constexpr uint32_t kTrailerFormat = 3;

// Blocks of a file of the size, and bytes of its presence bitfield.
uint64_t BlockCount(uint64_t totalSize, uint32_t blockSize);
uint64_t BitfieldBytes(uint64_t totalSize, uint32_t blockSize);

struct PartialHeader {
    uint64_t totalSize = 0;
    int32_t versionId = 0;
    uint32_t blockSize = 0;
};

// The single-file trailer: "ptv3", format 3, version id, total size, block size.
void WriteTrailer(const PartialHeader& header, std::span<uint8_t, kHeaderSize> out);
// A trailer with the magic, format 3 and a block size other than 0.
std::optional<PartialHeader> ParseTrailer(std::span<const uint8_t, kHeaderSize> bytes);

// The split layout's meta header: "PARTIAL1", total size, version id, block size.
void WriteMetaHeader(const PartialHeader& header, std::span<uint8_t, kHeaderSize> out);
// A header with the magic.
std::optional<PartialHeader> ParseMetaHeader(std::span<const uint8_t, kHeaderSize> bytes);

// Whether a header read from disk describes the file wanted: the same size, the version ids
// equal in absolute value, and our block size (presence of other block sizes cannot be
// mapped onto our blocks).
bool HeaderFits(const PartialHeader& header, uint64_t totalSize, int32_t versionId);

}  // namespace Zelvarn::Storage
