/*
 * Takes a member's bytes in order, cuts them into sectors, compresses each and stores them one
 * behind the other; the offset table is written last, into room kept free at the member's start.
 * WriteData sets up the table on its first call and sends bytes through Feed, WriteSectors and
 * WritePhysical. FinishSectors runs once the declared size is in, or from FinishWrite when less
 * arrived. The in-place handler reuses this path under a size limit. Offsets in the table count
 * from the member's start.
 */
#include "trovik/sector_write_handler.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "trovik/archive_record.h"
#include "trovik/archive_space.h"
#include "trovik/archive_write.h"
#include "trovik/md5_verify_unit.h"

namespace System_Trovik {

using namespace Zelvarn::Trovik;

namespace {

constexpr System_QComp::CompressionPass kChecksumPass{System_QComp::kTypeZeroRun, 0};

uint32_t SectorChecksum(const uint8_t* bytes, uint32_t length) {
    // Seeded with 0, the Adler-32 of an all-zero sector is 0; that result is replaced, so the
    // function never returns 0.
    const uint32_t sum = static_cast<uint32_t>(adler32(0, bytes, length));
    return sum == 0 ? 0xFFFFFFFF : sum;
}

}  // namespace

SectorReadWriteHandler::SectorReadWriteHandler(FileObject* file, FileRef storage, uint64_t base,
                                               uint32_t sectorSize,
                                               const std::vector<uint16_t>& compressionList)
    : SectorReadHandler(file, std::move(storage), base, sectorSize),
      archiveSectorSize_(sectorSize) {
    for (uint16_t type : compressionList)
        passes_.push_back({static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)});
    if (passes_.empty()) passes_.push_back({System_QComp::kTypeZlib, 0});
}

// Does nothing after FinishSectors, which has committed already, or for a member that never took
// the end of data.
SectorReadWriteHandler::~SectorReadWriteHandler() {
    // A member left half written still owns the bytes it wrote: the end moves past them.
    Commit(physicalEnd_);
}

void SectorReadWriteHandler::SetExpectedSize(uint64_t size) {
    expected_ = size;
}

bool SectorReadWriteHandler::CommitSize() {
    return written_ == 0;
}

void SectorReadWriteHandler::Commit(uint64_t storedSize) {
    // Only a handler that took the end of data gives it back, and just once: committed_ is set
    // before the call so that the destructor cannot repeat it.
    if (!spaceTaken_ || committed_ || !file_->archive) return;
    committed_ = true;
    CommitReservation(file_->archive.get(), this, storedSize, file_->entry.fileSize);
}

bool SectorReadWriteHandler::SetUpTable(uint64_t size) {
    ArchiveBlockEntry& entry = file_->entry;
    // Rounded up: 10000 bytes in 4096-byte sectors make 3. A sector size of 0 gives 0 and so a
    // single unit.
    const uint64_t n =
        archiveSectorSize_ ? (size + archiveSectorSize_ - 1) / archiveSectorSize_ : 0;
    // Offsets are 32 bits wide, and the second limit keeps 4 * n + 8 from overflowing.
    if (size > UINT32_MAX || n > (UINT32_MAX - 8) / 4) return false;
    const bool single = (entry.flags & kFileSingleUnit) || n < 2;
    if (single) {
        entry.flags |= kFileSingleUnit;
        entry.flags &= ~kFileSectorChecksums;
        sectorSize_ = static_cast<uint32_t>(std::max<uint64_t>(size, 1));
        count_ = 1;
    } else {
        sectorSize_ = archiveSectorSize_;
        count_ = static_cast<uint32_t>(n);
    }
    if (!table_.Allocate(uint64_t{count_} + 2)) return false;
    // The first sector starts behind the table: 3 sectors need 3 start offsets, the end of the
    // last sector and the end of the checksum block, 5 entries of 4 bytes, so table_[0] is 20. A
    // single unit stores no table and starts at 0.
    table_[0] = single ? 0 : 4 * count_ + 8;
    usable_ = true;
    tableReady_ = true;
    // A large enough buffer is kept, because FinishWrite may set up the table again while bytes
    // already wait in it.
    return pending_.size() >= sectorSize_ || pending_.Allocate(sectorSize_, false);
}

// Compresses the sectors into one staging buffer and stores them with a single write. Sectors must
// come in order, because each offset builds on the one before.
bool SectorReadWriteHandler::WriteSectors(const uint8_t* data, uint32_t first, uint32_t count) {
    uint64_t plain = 0;
    for (uint32_t i = first; i < first + count; ++i) plain += PlainLength(i);
    if (plain > UINT32_MAX) return false;
    if (staging_.size() < plain && !staging_.Allocate(plain, false)) return false;
    uint8_t* out = staging_.data();
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t length = PlainLength(i);
        uint32_t stored = length;
        bool checksum = true;
        if (!System_QComp::Compress(out, &stored, &checksum, data, length,
                                    static_cast<uint32_t>(passes_.size()), passes_.data()))
            return false;
        // With table_[0] at 20 and sectors stored in 1000 and 900 bytes, the next offsets are 1020
        // and 1920.
        table_[i + 1] = table_[i] + stored;
        if (checksum && count_ > 1) {
            // Allocated for the first sector that needs a checksum; an array still empty at the
            // end means no checksum block.
            if (checksums_.empty() && !checksums_.Allocate(count_)) return false;
            checksums_[i] = SectorChecksum(out, stored);
        }
        data += length;
        out += stored;
    }
    sectorsDone_ = first + count;
    return WritePhysical(staging_.data(), table_[first],
                         static_cast<uint32_t>(out - staging_.data()));
}

bool SectorReadWriteHandler::WritePhysical(const void* bytes, uint64_t position, uint32_t length) {
    ArchiveBlockEntry& entry = file_->entry;
    // The end of data is taken with the first physical write, not at creation, and the entry is
    // stored at once with its new place.
    if (entry.dataPosition == kUnplaced) {
        ArchiveRecord* archive = file_->archive.get();
        uint64_t placed = 0;
        if (!archive || !TakeEndOfData(archive, this, &placed)) return false;
        spaceTaken_ = true;
        entry.dataPosition = placed;
        PlaceAt(placed);
        if (!StoreBlockEntry(file_)) return false;
    }
    if (length && !storage_->Write(bytes, base_ + position, length)) return false;
    // The offset table is written at 0 after the sectors, so the end must not move back.
    physicalEnd_ = std::max(physicalEnd_, position + length);
    return true;
}

bool SectorReadWriteHandler::WriteChecksumTable() {
    // Equal last offsets mean an empty checksum block; this stands unless a block is written
    // below.
    table_[count_ + 1] = table_[count_];
    if (checksums_.empty() || count_ < 2) return true;
    const uint32_t plain = 4 * count_;
    ByteArray block;
    if (!block.Allocate(plain, false)) return false;
    uint32_t length = plain;
    bool checksum = false;
    if (!System_QComp::Compress(block.data(), &length, &checksum, checksums_.data(), plain, 1,
                                &kChecksumPass))
        return false;
    if (!ChecksumsFit(table_[count_] + uint64_t{length})) return true;
    if (!WritePhysical(block.data(), table_[count_], length)) return false;
    table_[count_ + 1] = table_[count_] + length;
    return true;
}

bool SectorReadWriteHandler::FinishSectors() {
    ArchiveBlockEntry& entry = file_->entry;
    uint64_t stored;
    if (count_ > 1) {
        if (!WriteChecksumTable() || !WritePhysical(table_.data(), 0, 4 * count_ + 8)) return false;
        stored = table_[count_ + 1];
    } else {
        stored = table_[1];
        table_[2] = table_[1];
    }
    entry.storedSize = stored;
    entry.flags |= kFileExists;
    finished_ = true;
    tableLoaded_ = true;
    file_->readFunction = &IOHandler::ReadData;
    const bool ok = FinishMd5Trailer(storage_.get(), stored) && StoreBlockEntry(file_);
    // Runs even when the trailer or the entry failed, so the end of data does not stay taken.
    Commit(stored);
    return ok;
}

// With 4096-byte sectors and a call of 10000 bytes, two sectors go straight out and 1808 bytes
// wait; the next call first adds 2288 to fill that sector.
bool SectorReadWriteHandler::Feed(const uint8_t* data, uint64_t length) {
    while (length) {
        const uint32_t sector = PlainLength(sectorsDone_);
        if (pendingBytes_ == 0 && length >= sector) {
            // Whole sectors straight from the caller's buffer.
            uint32_t count = 0;
            uint64_t bytes = 0;
            // A batch stops growing once it holds 16 MiB; the sector that crosses the limit still
            // belongs to it.
            while (sectorsDone_ + count < count_ &&
                   bytes + PlainLength(sectorsDone_ + count) <= length && bytes < (1u << 24)) {
                bytes += PlainLength(sectorsDone_ + count);
                ++count;
            }
            if (!WriteSectors(data, sectorsDone_, count)) return false;
            data += bytes;
            length -= bytes;
            continue;
        }
        const uint32_t take =
            static_cast<uint32_t>(std::min<uint64_t>(length, sector - pendingBytes_));
        std::memcpy(pending_.data() + pendingBytes_, data, take);
        pendingBytes_ += take;
        data += take;
        length -= take;
        if (pendingBytes_ == sector) {
            pendingBytes_ = 0;
            if (!WriteSectors(pending_.data(), sectorsDone_, 1)) return false;
        }
    }
    return true;
}

bool SectorReadWriteHandler::WriteData(const void* buffer, uint64_t position, uint32_t length) {
    ArchiveBlockEntry& entry = file_->entry;
    if (finished_ || position != written_ || position + length > entry.fileSize) return false;
    if (!tableReady_ && !SetUpTable(entry.fileSize)) return false;
    if (!Feed(static_cast<const uint8_t*>(buffer), length)) return false;
    written_ += length;
    // Reaching the declared size completes the member here; one of size 0 is left to FinishWrite.
    if (written_ == entry.fileSize && written_ > 0) return FinishSectors();
    return true;
}

bool SectorReadWriteHandler::FinishWrite() {
    if (finished_) return true;
    ArchiveBlockEntry& entry = file_->entry;
    if (written_ == 0) {
        // Nothing written: an empty member, with its hash and block entries kept together.
        entry.dataPosition = 0;
        entry.fileSize = 0;
        entry.storedSize = 0;
        entry.flags &= ~(kFileSingleUnit | kFileSectorChecksums);
        entry.flags |= kFileExists;
        finished_ = true;
        return StoreBlockEntry(file_);
    }
    if (expected_ != UINT64_MAX && written_ >= expected_) return true;
    entry.fileSize = written_;
    if (physicalEnd_ == 0) {
        // No sector is stored yet, so the member may still become a single unit.
        if (!SetUpTable(written_)) return false;
    } else {
        count_ = static_cast<uint32_t>((written_ + sectorSize_ - 1) / sectorSize_);
    }
    if (pendingBytes_ && !WriteSectors(pending_.data(), sectorsDone_, 1)) return false;
    pendingBytes_ = 0;
    return FinishSectors();
}

// The old stored size is copied now because FinishSectors overwrites the one in the entry.
SectorInPlaceReadWriteHandler::SectorInPlaceReadWriteHandler(
    FileObject* file, FileRef storage, uint64_t base, uint32_t sectorSize,
    const std::vector<uint16_t>& compressionList)
    : SectorReadWriteHandler(file, std::move(storage), base, sectorSize, compressionList),
      oldStoredSize_(file->entry.storedSize) {}

bool SectorInPlaceReadWriteHandler::WriteData(const void* buffer, uint64_t position,
                                              uint32_t length) {
    ArchiveBlockEntry& entry = file_->entry;
    if (finished_ || position != 0 || length > entry.fileSize || entry.dataPosition == kUnplaced)
        return false;
    // Set before the steps that can fail, so that no second write is accepted after a failed one.
    finished_ = true;
    entry.fileSize = length;
    entry.flags &= ~kFileSingleUnit;
    checksums_.Reset();
    if (!SetUpTable(length)) return false;
    written_ = length;
    if (length && !WriteSectors(static_cast<const uint8_t*>(buffer), 0, count_)) return false;
    return FinishSectors();
}

bool SectorInPlaceReadWriteHandler::WritePhysical(const void* bytes, uint64_t position,
                                                  uint32_t length) {
    // All sectors arrive in one call, so content that does not fit fails here before a stored byte
    // changes.
    if (position + length > oldStoredSize_) return false;
    if (length && !storage_->Write(bytes, base_ + position, length)) return false;
    physicalEnd_ = std::max(physicalEnd_, position + length);
    return true;
}

bool SectorInPlaceReadWriteHandler::FinishSectors() {
    finished_ = false;
    const bool ok = SectorReadWriteHandler::FinishSectors();
    finished_ = true;
    return ok;
}

}  // namespace System_Trovik
