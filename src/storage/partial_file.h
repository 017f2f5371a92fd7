#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/win32file/file_types.h"
#include "core/win32file/layer_stack.h"
#include "storage/partial_file_base.h"

namespace Zelvarn::Storage {

inline constexpr uint32_t kBitfieldFlushMilliseconds = 28'000;

// Ten attempts, after each failed one the next of these delays.
inline constexpr uint32_t kOpenRetryDelays[10] = {100,  500,  1000,  2000,  3000,
                                                  5000, 7000, 10000, 12000, 15000};

// The single-file layout: data, then the bitfield, then the 24-byte "ptv3" trailer. Presence
// reaches the disk every 28 seconds of writing and at close.
class PartialFile : public PartialFileBase {
  public:
    PartialFile(uint64_t totalSize, int32_t versionId, File::StreamRecord* data,
                std::unique_ptr<PartialFileLock> lock);
    ~PartialFile() override;

    bool Attach();
    bool RebuildHeader();

    bool Read(void* buffer, uint64_t offset, uint64_t size) override;
    bool WriteBlocks(const void* buffer, uint64_t offset, uint64_t count) override;
    bool FlushBitfield() override;
    void Close() override;
    bool Matches(const char* path, uint64_t size, int32_t versionId) const override;

    uint64_t FileLength() const;
    // Gives the lock back (a failed open keeps it for the next attempt).
    std::unique_ptr<PartialFileLock> DetachLock() { return std::move(lock_); }
    void CloseOnDestruction() { closeOnDestruction_ = true; }
    void MarkOpened() { opened_ = true; }

  protected:
    void OnBlocksChanged(uint64_t first, uint64_t last) override;

  private:
    bool WritePresence(uint64_t first, uint64_t last);

    File::StreamRecord* data_;
    File::PreallocateRequest preallocate_;
    int64_t dirtyFirst_ = -1;
    int64_t dirtyLast_ = -1;
    int64_t lastFlush_;
    uint8_t digestAtOpen_[16] = {};
    bool opened_ = false;
    bool closeOnDestruction_ = false;
    bool attached_ = false;
};

// Null after ten failed attempts, or at once when an attempt recorded a partial-file failure
// (disk full).
std::unique_ptr<PartialFile> OpenPartialFile(File::Layer* stack, const char* path,
                                             uint64_t totalSize, int32_t versionId);

// Whether the volume can take a partial file of the total size (either layout: data, bitfield
// and header), counting what the data file at the path already holds. A size no file can have
// or the free space cannot take records the disk-full message (code 11, category 22).
bool DiskCanHold(File::Layer* stack, const char* path, uint64_t totalSize);

// Writes the bytes in pieces the file API takes; false unless all were written.
bool WriteAll(File::StreamRecord* stream, const void* buffer, uint64_t count, uint64_t offset);
bool ReadAll(File::StreamRecord* stream, void* buffer, uint64_t count, uint64_t offset);
// The stream's path equals the path, either separator accepted.
bool SamePath(const File::StreamRecord* stream, const char* path);
// Whether the thread's error record got a partial-file message after the sequence.
bool HasPartialFileMessageSince(int64_t sequence);
int64_t NewestErrorSequence();

}  // namespace Zelvarn::Storage
