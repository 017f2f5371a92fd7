/*
 * Tracks which blocks of a file are present, one bit each, and answers range questions from those
 * bits. SetBlocks and MarkRangeMissing change them atomically, and complete_ is a shortcut that
 * spares the scans once all are set. To plan a fetch, SkipPresent moves an extent to its first
 * missing block, GetMissingExtent cuts it where data begins again, and AlignRange widens it to
 * whole blocks; each edits the same extent in place.
 */
#include "storage/partial_file_base.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "storage/partial_file.h"
#include "storage/partial_header.h"

namespace Zelvarn::Storage {

namespace {

uint8_t LoadByte(const uint8_t& byte) {
    // Pairs with the updates in SetBlocks: a thread that sees a bit set also sees the memory
    // writes made before it.
    return std::atomic_ref<const uint8_t>(byte).load(std::memory_order_acquire);
}

}  // namespace

PartialFileBase::PartialFileBase(uint64_t totalSize, int32_t versionId,
                                 std::unique_ptr<PartialFileLock> lock)
    : totalSize_(totalSize),
      versionId_(versionId),
      blocks_(Storage::BlockCount(totalSize, kBlockSize)),
      lock_(std::move(lock)),
      bitfield_(BitfieldBytes(totalSize, kBlockSize), 0) {}

PartialFileBase::~PartialFileBase() = default;

bool PartialFileBase::IsBlockPresent(uint64_t block) const {
    if (complete_.load()) return true;
    if (block >= blocks_) return false;
    // Block 10, for example, is bit 2 of byte 1.
    return (LoadByte(bitfield_[block / 8]) >> (block % 8)) & 1;
}

std::vector<uint8_t> PartialFileBase::Bitfield() const {
    std::vector<uint8_t> copy(bitfield_.size());
    // Bytes are loaded one by one, so the copy is not a snapshot of a single moment; a block set
    // meanwhile may or may not be in it.
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = LoadByte(bitfield_[i]);
    return copy;
}

void PartialFileBase::SetBlocks(uint64_t first, uint64_t last) {
    // Needs at least one block, since blocks_ - 1 wraps for an empty file. WriteBlocks returns
    // before this call when there is nothing to write.
    last = std::min(last, blocks_ - 1);
    for (uint64_t block = first; block <= last; ++block)
        std::atomic_ref<uint8_t>(bitfield_[block / 8])
            .fetch_or(static_cast<uint8_t>(1u << (block % 8)), std::memory_order_acq_rel);
    if (AllBitsSet()) complete_.store(true);
}

void PartialFileBase::AdoptBitfield(const uint8_t* bytes) {
    if (!bitfield_.empty()) {
        memcpy(bitfield_.data(), bytes, bitfield_.size());
        // With three blocks the mask is 0x07. Bits left above it would be counted as blocks by
        // GetBytesPresent.
        if (blocks_ % 8) bitfield_.back() &= static_cast<uint8_t>((1u << (blocks_ % 8)) - 1);
    }
    complete_.store(AllBitsSet());
}

void PartialFileBase::SetAllPresent() {
    std::fill(bitfield_.begin(), bitfield_.end(), 0xFF);
    complete_.store(true);
}

bool PartialFileBase::AllBitsSet() const {
    for (uint64_t block = 0; block < blocks_; block += 8) {
        const uint64_t bits = std::min<uint64_t>(8, blocks_ - block);
        // Only the bits in use are compared: ten blocks need 0xFF in the first byte and 0x03 in
        // the second. With no blocks the result is true.
        const uint8_t want = static_cast<uint8_t>((1u << bits) - 1);
        if ((LoadByte(bitfield_[block / 8]) & want) != want) return false;
    }
    return true;
}

bool PartialFileBase::WriteFits(uint64_t offset, uint64_t count) const {
    // The count is compared with the remaining space, because offset + count could wrap for huge
    // values.
    if (offset % blockSize_ != 0 || offset > totalSize_ || count > totalSize_ - offset)
        return false;
    return count % blockSize_ == 0 || offset + count == totalSize_;
}

bool PartialFileBase::ReadPresent(File::StreamRecord* data, void* buffer, uint64_t offset,
                                  uint64_t size) {
    if (offset > totalSize_ || size > totalSize_ - offset) return false;
    if (!IsFullyPresent() && !IsRangePresent(offset, size)) return false;
    return ReadAll(data, buffer, size, offset);
}

bool PartialFileBase::MatchesData(const File::StreamRecord* data, const char* path, uint64_t size,
                                  int32_t versionId) const {
    return versionId_ == versionId && totalSize_ == size && SamePath(data, path);
}

uint64_t PartialFileBase::GetBytesPresent() const {
    if (complete_.load()) return totalSize_;
    uint64_t bits = 0;
    for (size_t i = 0; i < bitfield_.size(); ++i) bits += std::popcount(LoadByte(bitfield_[i]));
    // Works in whole blocks, so a short last block adds a full 16,384; GetBytesPresentInRange
    // clips it to the real end.
    return bits * blockSize_;
}

bool PartialFileBase::IsRangePresent(uint64_t offset, uint64_t size) const {
    if (complete_.load() || size == 0) return true;
    if (offset >= totalSize_ || size > totalSize_ - offset) return false;
    const uint64_t last = (offset + size - 1) / blockSize_;
    for (uint64_t block = offset / blockSize_; block <= last; ++block)
        if (!IsBlockPresent(block)) return false;
    return true;
}

uint64_t PartialFileBase::GetBytesPresentInRange(uint64_t offset, uint64_t size) const {
    if (offset >= totalSize_ || size == 0) return 0;
    const uint64_t end = offset + std::min(size, totalSize_ - offset);
    uint64_t present = 0;
    for (uint64_t block = offset / blockSize_; block * blockSize_ < end; ++block) {
        if (!IsBlockPresent(block)) continue;
        // Both ends are clipped to the block: for bytes 30,000 to 39,999 with block 1 missing and
        // block 2 present, 40,000 - 32,768 = 7,232 are counted.
        const uint64_t from = std::max(offset, block * blockSize_);
        const uint64_t to = std::min(end, (block + 1) * blockSize_);
        present += to - from;
    }
    return present;
}

bool PartialFileBase::MarkRangeMissing(uint64_t offset, uint64_t size) {
    if (size == 0 || offset >= totalSize_) return true;
    const uint64_t first = offset / blockSize_;
    const uint64_t last = (offset + std::min(size, totalSize_ - offset) - 1) / blockSize_;
    // Cleared before the bits, because IsBlockPresent does not look at them while it is true.
    complete_.store(false);
    for (uint64_t block = first; block <= last; ++block)
        std::atomic_ref<uint8_t>(bitfield_[block / 8])
            .fetch_and(static_cast<uint8_t>(~(1u << (block % 8))), std::memory_order_acq_rel);
    // A block touched by a single byte goes missing as a whole, and the derived class learns of it
    // so that its next flush stores the cleared bits.
    OnBlocksChanged(first, last);
    return true;
}

bool PartialFileBase::SkipPresent(FetchExtent& extent) const {
    while (extent.size > 0 && IsBlockPresent(extent.start / blockSize_)) {
        // Steps go from block end to block end. With blocks 2 and 3 present, start 33,000 and size
        // 60,000 become 65,536 and 27,464.
        const uint64_t next = (extent.start / blockSize_ + 1) * blockSize_;
        const uint64_t step = std::min(extent.size, next - extent.start);
        extent.start += step;
        extent.size -= step;
    }
    return extent.size > 0;
}

bool PartialFileBase::GetMissingExtent(FetchExtent& extent) const {
    const uint64_t end = extent.start + extent.size;
    uint64_t position = extent.start;
    // An extent that starts in a present block ends up with size 0, which is why SkipPresent comes
    // first.
    while (position < end && !IsBlockPresent(position / blockSize_))
        position = std::min(end, (position / blockSize_ + 1) * blockSize_);
    extent.size = position - extent.start;
    return extent.size != 0;
}

void PartialFileBase::AlignRange(FetchExtent& extent) const {
    if (extent.size == 0) {
        extent.blockCount = 0;
        return;
    }
    const uint64_t start = extent.start / blockSize_ * blockSize_;
    uint64_t end = (extent.start + extent.size + blockSize_ - 1) / blockSize_ * blockSize_;
    // The end is cut to the file's end, and the maximum with start keeps the size from wrapping
    // when the extent begins past it.
    end = std::min(end, std::max(totalSize_, start));
    extent.start = start;
    extent.size = end - start;
    extent.blockCount = static_cast<uint32_t>((extent.size + blockSize_ - 1) / blockSize_);
}

bool PartialFileBase::GetFirstMissingRun(uint64_t offset, uint64_t size, BlockRun* run) const {
    *run = BlockRun{};
    if (size == 0 || offset >= totalSize_) return true;
    const uint64_t last = (offset + std::min(size, totalSize_ - offset) - 1) / blockSize_;
    uint64_t block = offset / blockSize_;
    while (block <= last && IsBlockPresent(block)) ++block;
    // True with an empty run means nothing is missing in the range.
    if (block > last) return true;
    const uint64_t first = block;
    while (block <= last && !IsBlockPresent(block)) ++block;
    run->offset = first * blockSize_;
    run->size = std::min(block * blockSize_, totalSize_) - run->offset;
    run->count = static_cast<uint32_t>(block - first);
    // False means the run ended at a present block, so the caller has to continue behind it.
    return block > last;
}

}  // namespace Zelvarn::Storage
