#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/win32file/file_types.h"
#include "storage/lock_file.h"
#include "storage/storage_source.h"

namespace Zelvarn::Storage {

// A run of missing blocks.
struct BlockRun {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t count = 0;
};

// A streamed file on disk: its bytes at their final offsets and one presence bit per block.
// Bits change with atomic byte operations, so other threads always see whole bytes.
class PartialFileBase : public StorageSource {
  public:
    PartialFileBase(uint64_t totalSize, int32_t versionId, std::unique_ptr<PartialFileLock> lock);
    ~PartialFileBase() override;

    bool Fetch(void* buffer, uint64_t offset, uint32_t size) override {
        return Read(buffer, offset, size);
    }
    bool SkipPresent(FetchExtent& extent) const override;
    bool GetMissingExtent(FetchExtent& extent) const override;
    void AlignRange(FetchExtent& extent) const override;

    virtual bool Read(void* buffer, uint64_t offset, uint64_t size) = 0;
    virtual bool WriteBlocks(const void* buffer, uint64_t offset, uint64_t count) = 0;
    virtual bool FlushBitfield() = 0;
    virtual void Close() = 0;
    virtual bool Matches(const char* path, uint64_t size, int32_t versionId) const = 0;
    bool IsVersion(int32_t versionId) const { return versionId_ == versionId; }

    uint32_t GetBlockSize() const { return blockSize_; }
    uint64_t GetTotalSize() const { return totalSize_; }
    uint64_t GetBytesPresent() const;
    bool IsRangePresent(uint64_t offset, uint64_t size) const;
    uint64_t GetBytesPresentInRange(uint64_t offset, uint64_t size) const;
    bool MarkRangeMissing(uint64_t offset, uint64_t size);
    bool IsFullyPresent() const { return complete_.load(); }
    bool LacksLock() const { return !lock_ || !lock_->Held(); }
    // True when the scan reached the end of the range.
    bool GetFirstMissingRun(uint64_t offset, uint64_t size, BlockRun* run) const;

    uint64_t BlockCount() const { return blocks_; }
    bool IsBlockPresent(uint64_t block) const;
    // A copy of the bitfield bytes.
    std::vector<uint8_t> Bitfield() const;

  protected:
    virtual void OnBlocksChanged(uint64_t, uint64_t) {}
    void SetBlocks(uint64_t first, uint64_t last);
    // Bytes of the bitfield, for writing.
    uint8_t* BitfieldData() { return bitfield_.data(); }
    size_t BitfieldSize() const { return bitfield_.size(); }
    // Spare bits of the last byte are cleared; complete follows the bits.
    void AdoptBitfield(const uint8_t* bytes);
    void SetAllPresent();
    bool AllBitsSet() const;
    // Checks the write's range: aligned start, whole blocks unless it ends at the total size.
    bool WriteFits(uint64_t offset, uint64_t count) const;
    // Both layouts: bytes of present blocks from the data stream, and the identity check.
    bool ReadPresent(File::StreamRecord* data, void* buffer, uint64_t offset, uint64_t size);
    bool MatchesData(const File::StreamRecord* data, const char* path, uint64_t size,
                     int32_t versionId) const;

    uint64_t totalSize_;
    uint32_t blockSize_ = kBlockSize;
    int32_t versionId_;
    uint64_t blocks_;
    std::atomic<bool> complete_{false};
    std::unique_ptr<PartialFileLock> lock_;

  private:
    std::vector<uint8_t> bitfield_;
};

}  // namespace Zelvarn::Storage
