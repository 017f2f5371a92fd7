/*
 * Loads the per-block attributes of an archive from its attributes member. ReadAttributeFile reads
 * the whole member into memory, ComputeLayout checks that the arrays announced by the present word
 * fit its size, and the arrays are then copied into the bit-packed tables or the classic block
 * entries. Nothing in the archive record changes until the layout has been accepted.
 */
#include "trovik/attribute_file.h"

#include <cstring>

#include "trovik/archive_lookup.h"
#include "trovik/bit_packed_tables.h"
#include "trovik/qfile.h"
#include "trovik/streaming_seam.h"

namespace Zelvarn::Trovik {
namespace {

// Byte sizes of the arrays in file order. An absent array has size 0, so adding the sizes up still
// gives each array's start.
struct Layout {
    uint64_t crc = 0, fileTime = 0, md5 = 0, patch = 0;
    bool patchAsWords = false;
};

// The array sizes of the present word for n blocks, or false when they do not fit `size`.
bool ComputeLayout(uint32_t present, uint64_t n, uint64_t size, Layout* layout) {
    layout->crc = (present & kAttributeCrc32) ? 4 * n : 0;
    layout->fileTime = (present & kAttributeFileTime) ? 8 * n : 0;
    layout->md5 = (present & kAttributeMd5) ? 16 * n : 0;
    const uint64_t fixed = layout->crc + layout->fileTime + layout->md5;
    // Bits outside the known arrays may stand for further data, so the size then only has to be
    // large enough instead of exact.
    const bool unknownBits = present & ~kAttributeKnownArrays;
    auto fits = [&](uint64_t patch) {
        return unknownBits ? fixed + patch <= size : fixed + patch == size;
    };
    if (!(present & kAttributePatchBits)) return fits(0);
    // One bit per block except the last, rounded up to bytes: 9 blocks need 1 byte, 10 need 2. If
    // that does not fit, one 32-bit word per block is tried.
    layout->patch = (n + 6) / 8;
    if (fits(layout->patch)) return true;
    layout->patch = 4 * n;
    layout->patchAsWords = true;
    return fits(layout->patch);
}

bool PatchBit(const uint8_t* bits, const Layout& layout, uint32_t index) {
    if (layout.patchAsWords) {
        uint32_t word;
        std::memcpy(&word, bits + 4 * uint64_t{index}, 4);
        return word != 0;
    }
    // Bits run from the highest down: index 10 is mask 0x20 in byte 1.
    return bits[index / 8] & (0x80 >> (index % 8));
}

}  // namespace

bool ReadAttributeFile(ArchiveRecord* archive, bool requireLocal) {
    const uint8_t noMd5[16] = {};
    HQFILERecord* file = nullptr;
    const int result = QFileOpenFileEx(archive->handle, kAttributesName, noMd5, kFileIncludeClosed,
                                       &file, nullptr, -1);
    if (result == 0) {
        // Absent is fine; present but unopenable is not.
        return !QFileExists(archive->handle, kAttributesName);
    }
    const uint64_t n = archive->BlockCount();
    const int64_t size = QFileGetFileSize(file);
    // The upper bound, 51,200 bytes beyond the header for 100 blocks, keeps a false size from
    // causing a huge allocation.
    bool ok = result == 1 && size >= kAttributesHeaderSize &&
              static_cast<uint64_t>(size) <= 512 * n + kAttributesHeaderSize &&
              (!requireLocal || IsFileLocal(file->file.get()));
    ByteArray bytes;
    uint32_t read = 0;
    ok = ok && bytes.Allocate(static_cast<uint64_t>(size), false) &&
         QFileReadFile(file, bytes.data(), static_cast<uint32_t>(size), &read) && read == size;
    // Closed before ok is tested, so the failing paths release the file too.
    QFileCloseFile(file);
    if (!ok) return false;

    uint32_t present;
    std::memcpy(&present, bytes.data() + 4, 4);
    Layout layout;
    if (!ComputeLayout(present, n, size - kAttributesHeaderSize, &layout)) return false;
    // Records what the member holds, whatever the open flags keep.
    archive->attributeArrays = present & kAttributeKnownArrays;

    const uint8_t* crc = bytes.data() + kAttributesHeaderSize;
    // With 10 blocks, CRC32 and MD5 but no file times, the MD5s start 40 bytes after the header.
    const uint8_t* fileTime = crc + layout.crc;
    const uint8_t* md5 = fileTime + layout.fileTime;
    const uint8_t* patch = md5 + layout.md5;
    const uint32_t count = static_cast<uint32_t>(n);

    if (BitPackedBlockTable* bet = archive->betTable.get()) {
        if ((present & kAttributeCrc32) && (archive->flags & kOpenKeepCrc32) &&
            bet->crc32.Allocate(count))
            std::memcpy(bet->crc32.data(), crc, layout.crc);
        if ((present & kAttributeFileTime) && (archive->flags & kOpenKeepFileTime) &&
            bet->fileTimes.Allocate(count))
            std::memcpy(bet->fileTimes.data(), fileTime, layout.fileTime);
        if ((present & kAttributeMd5) && (archive->flags & kOpenKeepMd5) &&
            bet->md5.Allocate(16 * n))
            std::memcpy(bet->md5.data(), md5, layout.md5);
        if ((present & kAttributePatchBits) && (archive->flags & kOpenKeepPatchBits) &&
            bet->patchBits.Allocate(count)) {
            // Writing the test as i + 1 < count leaves out the last block, which has no bit, and
            // avoids wrapping below zero when count is 0.
            for (uint32_t i = 0; i + 1 < count; ++i) bet->patchBits[i] = PatchBit(patch, layout, i);
        }
        if (!bet->inMemoryFlags.empty()) std::memset(bet->inMemoryFlags.data(), 0, count);
        return true;
    }
    // Also bounded by the table itself, which may be smaller than the block count.
    for (uint32_t i = 0; i < count && i < archive->blockTable.size(); ++i) {
        ArchiveBlockEntry& entry = archive->blockTable[i];
        if (present & kAttributeCrc32) std::memcpy(&entry.crc32, crc + 4 * uint64_t{i}, 4);
        if (present & kAttributeFileTime)
            std::memcpy(&entry.fileTime, fileTime + 8 * uint64_t{i}, 8);
        if (present & kAttributeMd5) std::memcpy(entry.md5, md5 + 16 * uint64_t{i}, 16);
        if ((present & kAttributePatchBits) && i + 1 < count)
            entry.patch = PatchBit(patch, layout, i);
        entry.inMemory = 0;
    }
    return true;
}

}  // namespace Zelvarn::Trovik
