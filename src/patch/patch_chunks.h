#pragma once

#include <cstdint>

namespace Zelvarn::Patch {

// Four characters in text order, the first in the lowest byte: "PTCH" is 0x48435450.
constexpr uint32_t FourCC(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

inline constexpr uint32_t kChunkPatch = FourCC("PTCH");
inline constexpr uint32_t kChunkMd5 = FourCC("MD5_");
inline constexpr uint32_t kChunkTransform = FourCC("XFRM");

inline constexpr uint32_t kTransformCopy = FourCC("COPY");
inline constexpr uint32_t kTransformBsdiff = FourCC("BSDP");
inline constexpr uint32_t kTransformBsdiffPacked = FourCC("BSD0");
inline constexpr uint32_t kTransformCopyOriginal = FourCC("CPOG");
inline constexpr uint32_t kTransformCopyUnpatched = FourCC("COUP");

// Sizes of the chunks as laid out, header included.
inline constexpr uint32_t kChunkHeaderSize = 8;
inline constexpr uint32_t kPatchChunkSize = 16;
inline constexpr uint32_t kMd5ChunkSize = 40;
inline constexpr uint32_t kTransformHeaderSize = 12;

struct PatchChunkHeader {
    uint32_t fourcc;
    uint32_t size;  // in bytes, this header included
};

// Searches from *offset for the wanted chunk; on success *offset is the chunk's position and
// *header its header. "PTCH" is always stepped over by 16 bytes; any other chunk by its size,
// and a size of 0 ends the search.
bool FindPatchChunkInBuffer(const void* buffer, uint64_t size, uint64_t* offset, uint32_t fourcc,
                            PatchChunkHeader* header);

// The same search through a positioned read (8 bytes at each offset) of a file of fileSize
// bytes, such as a member of the archive I/O stack.
using PositionedRead = bool (*)(void* file, uint64_t position, void* destination, uint32_t length);
bool FindPatchChunkInFile(PositionedRead read, void* file, uint64_t fileSize, uint64_t* offset,
                          uint32_t fourcc, PatchChunkHeader* header);

}  // namespace Zelvarn::Patch
