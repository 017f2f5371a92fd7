/*
 * Both entry points walk a run of chunks through one template and differ in how they fetch the 8
 * header bytes: a copy from memory or the caller's positioned read. A failed read ends the search
 * as not found. The caller's offset and header are written on a match and otherwise keep their
 * values.
 */
#include "patch/patch_chunks.h"

#include <cstring>

namespace Zelvarn::Patch {
namespace {

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

template <typename ReadHeader>
bool Search(uint64_t size, uint64_t* offset, uint32_t fourcc, PatchChunkHeader* header,
            ReadHeader&& readHeader) {
    uint64_t position = *offset;
    // Testing position <= size first keeps the subtraction from wrapping once a chunk's size has
    // carried position past the end.
    while (position <= size && size - position >= kChunkHeaderSize) {
        uint8_t bytes[kChunkHeaderSize];
        if (!readHeader(position, bytes)) return false;
        const PatchChunkHeader found{ReadU32(bytes), ReadU32(bytes + 4)};
        if (found.fourcc == fourcc) {
            *offset = position;
            if (header != nullptr) *header = found;
            return true;
        }
        if (found.fourcc == kChunkPatch) {
            position += kPatchChunkSize;
        } else if (found.size == 0) {
            return false;
        } else {
            // The 32-bit size is added to a 64-bit position, so a size near 4 GiB moves past the
            // end instead of wrapping back to an earlier chunk.
            position += found.size;
        }
    }
    return false;
}

}  // namespace

bool FindPatchChunkInBuffer(const void* buffer, uint64_t size, uint64_t* offset, uint32_t fourcc,
                            PatchChunkHeader* header) {
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    return Search(size, offset, fourcc, header, [&](uint64_t position, uint8_t* out) {
        std::memcpy(out, data + position, kChunkHeaderSize);
        return true;
    });
}

bool FindPatchChunkInFile(PositionedRead read, void* file, uint64_t fileSize, uint64_t* offset,
                          uint32_t fourcc, PatchChunkHeader* header) {
    return Search(fileSize, offset, fourcc, header, [&](uint64_t position, uint8_t* out) {
        return read(file, position, out, kChunkHeaderSize);
    });
}

}  // namespace Zelvarn::Patch
