/*
 * Writes unpacked member data strictly front to back and turns the block entry into that of a
 * finished member. The first write of a new member allocates its space, later ones append, and
 * either the last byte or FinishWrite leads to Complete, which stores the final entry. The
 * in-place variant goes through Complete after its single write.
 */
#include "trovik/read_write_handler.h"

#include "trovik/archive_space.h"
#include "trovik/archive_write.h"
#include "trovik/md5_verify_unit.h"

namespace System_Trovik {

using namespace Zelvarn::Trovik;

TrovikReadWriteHandler::TrovikReadWriteHandler(FileObject* file, FileRef storage, uint64_t base)
    : TrovikReadHandler(file, std::move(storage), base),
      created_(file->entry.dataPosition == kUnplaced) {}

void TrovikReadWriteHandler::SetExpectedSize(uint64_t size) {
    expected_ = size;
}

bool TrovikReadWriteHandler::Complete(uint64_t size) {
    ArchiveBlockEntry& entry = file_->entry;
    entry.fileSize = size;
    entry.storedSize = size;
    entry.flags |= kFileExists;
    // Set before the trailer is written, so even a failed completion accepts no further data; the
    // entry is stored only if the trailer succeeded.
    finished_ = true;
    return FinishMd5Trailer(storage_.get(), size) && StoreBlockEntry(file_);
}

bool TrovikReadWriteHandler::WriteData(const void* buffer, uint64_t position, uint32_t length) {
    ArchiveBlockEntry& entry = file_->entry;
    // Data must arrive without gaps or repeats: after 100 bytes, only position 100 is accepted.
    if (finished_ || position != written_ || position + length > UINT32_MAX ||
        position + length > entry.fileSize)
        return false;
    if (!created_) {
        if (position + length > entry.storedSize) return false;
    } else if (entry.dataPosition == kUnplaced) {
        // Allocation waits for this first write, and the reserved size is remembered so
        // FinishWrite can return the unused end.
        ArchiveRecord* archive = file_->archive.get();
        planned_ = entry.storedSize ? entry.storedSize : entry.fileSize;
        uint64_t placed = 0;
        if (!archive || !AllocateSpace(archive, planned_, true, false, &placed)) return false;
        entry.dataPosition = placed;
        PlaceAt(placed);
        if (!StoreBlockEntry(file_)) return false;
    }
    if (length && !storage_->Write(buffer, base_ + position, length)) return false;
    written_ += length;
    if (created_ && written_ == entry.fileSize) return Complete(written_);
    return true;
}

bool TrovikReadWriteHandler::FinishWrite() {
    if (finished_ || !created_) return true;
    ArchiveBlockEntry& entry = file_->entry;
    if (written_ == 0) {
        if (entry.dataPosition != kUnplaced && file_->archive)
            TrimEnd(file_->archive.get(), entry.dataPosition, planned_, 0, false);
        entry.dataPosition = 0;
        return Complete(0);
    }
    // Without SetExpectedSize the limit stays UINT64_MAX and this test is skipped.
    if (expected_ != UINT64_MAX && written_ >= expected_) return true;
    // With 100 bytes planned and 40 written, the space is trimmed to 40 and both sizes become 40.
    TrimEnd(file_->archive.get(), entry.dataPosition, planned_, written_, false);
    return Complete(written_);
}

bool TrovikInPlaceReadWriteHandler::WriteData(const void* buffer, uint64_t position,
                                              uint32_t length) {
    ArchiveBlockEntry& entry = file_->entry;
    if (finished_ || position != 0 || length > entry.fileSize || entry.dataPosition == kUnplaced)
        return false;
    // Set before writing, so a failed write uses up the one attempt too.
    finished_ = true;
    if (length && !storage_->Write(buffer, base_, length)) return false;
    return Complete(length);
}

}  // namespace System_Trovik
