/*
 * Checks an archive header read from storage and brings older versions to the layout of version 3.
 * Validation first matches the header size to the version, then upgrades old headers in place, and
 * only then checks the table positions, because the upgrade may rewrite fields those checks read.
 * A refused header may therefore already be changed.
 */
#include "trovik/archive_header.h"

#include <algorithm>
#include <cstring>

namespace Zelvarn::Trovik {

void UpgradeArchiveHeader(ArchiveHeader* header) {
    // Zeroed before anything below reads these fields, so leftover bytes in a version 0 header
    // cannot select the hi-block branch.
    if (header->version == 0) {
        header->hiBlockTablePosition = 0;
        header->hashTablePositionHigh = 0;
        header->blockTablePositionHigh = 0;
    }
    const uint64_t hashPosition = header->HashTablePosition();
    const uint64_t blockPosition = header->BlockTablePosition();
    const uint64_t blockBytes = 16 * uint64_t{header->blockTableCount};
    header->rawChunkSize = 0;
    // Old headers store no table sizes, so the size is the gap up to the next table. Tables out of
    // order give 0 instead of a huge wrapped number.
    header->hashTableStoredSize = blockPosition >= hashPosition ? blockPosition - hashPosition : 0;
    // The hi-block table has two bytes per block and is taken as the end of the archive: at 5000
    // with 10 blocks, archiveSize64 becomes 5020.
    if (header->hiBlockTablePosition) {
        const uint64_t hiBlock = header->hiBlockTablePosition;
        header->blockTableStoredSize = hiBlock >= blockPosition ? hiBlock - blockPosition : 0;
        header->hiBlockTableSize = 2 * uint64_t{header->blockTableCount};
        header->archiveSize64 = hiBlock + 2 * uint64_t{header->blockTableCount};
    } else {
        header->blockTableStoredSize = blockBytes;
        header->hiBlockTableSize = 0;
        // The archive ends after the block table or at the recorded 32-bit size, whichever is
        // smaller. A block table at 1000 with 10 entries ends at 1160; a recorded size of 1100
        // gives 1100.
        header->archiveSize64 =
            std::min<uint64_t>(blockPosition + blockBytes, header->archiveSize32);
    }
    // The bit-packed tables and the MD5s exist from version 3 on.
    header->betTablePosition = 0;
    header->hetTablePosition = 0;
    header->hetTableStoredSize = 0;
    header->betTableStoredSize = 0;
    // Clears 96 bytes starting at blockTableMd5, so the six 16-byte digests have to lie next to
    // each other in the header.
    std::memset(header->blockTableMd5, 0, 16 * 6);
}

bool ValidateArchiveHeader(ArchiveHeader* header, uint64_t storageSize) {
    if (header->signature != kArchiveSignature) return false;
    switch (header->version) {
        case 0:
            if (header->headerSize != kHeaderSizeV0) return false;
            break;
        case 1:
            if (header->headerSize != kHeaderSizeV1) return false;
            break;
        case 2:
            if (header->headerSize != kHeaderSizeV1 && header->headerSize != kHeaderSizeV2)
                return false;
            // Its version-2 fields are ignored and rebuilt.
            header->version = 1;
            break;
        default:
            if (header->headerSize < kHeaderSizeV3) return false;
            break;
    }
    // Version 2 arrives here already relabelled as 1, so it is upgraded as well.
    if (header->version <= 1) UpgradeArchiveHeader(header);
    // Sector sizes must fit 32 bits.
    if (header->sectorShift > kMaxSectorShift) return false;

    const uint64_t hashPosition = header->HashTablePosition();
    const uint64_t blockPosition = header->BlockTablePosition();
    // Limiting the hash position to the storage size first keeps the sums below from wrapping.
    if (hashPosition == 0 || hashPosition > storageSize) return false;
    // The block table may start anywhere from the hash table's start to its uncompressed end, at
    // 16 bytes per entry: with 16 entries at 1000, from 1000 to 1256.
    if (blockPosition < hashPosition ||
        blockPosition > hashPosition + 16 * uint64_t{header->hashTableCount} ||
        blockPosition > storageSize)
        return false;
    const uint64_t hiBlock = header->hiBlockTablePosition;
    const uint64_t hiBlockBytes = 2 * uint64_t{header->blockTableCount};
    if (hiBlock != 0 && (hiBlock < blockPosition ||
                         hiBlock > blockPosition + 16 * uint64_t{header->blockTableCount} ||
                         hiBlock > storageSize))
        return false;
    // Also without a hi-block table: a block count the file cannot hold is refused.
    if (hiBlock + hiBlockBytes > storageSize) return false;
    if (header->version > 1 && header->archiveSize64 > storageSize) return false;
    return true;
}

}  // namespace Zelvarn::Trovik
