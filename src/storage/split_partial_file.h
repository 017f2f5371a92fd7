#pragma once

#include <cstdint>
#include <memory>

#include "core/win32file/file_types.h"
#include "core/win32file/layer_stack.h"
#include "storage/partial_file_base.h"

namespace Zelvarn::Storage {

// The split layout: the data file holds only data; "<data>.meta" holds the 24-byte
// "PARTIAL1" header and the bitfield, rewritten after every write.
class SplitPartialFile : public PartialFileBase {
  public:
    SplitPartialFile(uint64_t totalSize, int32_t versionId, File::StreamRecord* data,
                     File::StreamRecord* meta, std::unique_ptr<PartialFileLock> lock);
    ~SplitPartialFile() override;

    bool Read(void* buffer, uint64_t offset, uint64_t size) override;
    bool WriteBlocks(const void* buffer, uint64_t offset, uint64_t count) override;
    bool FlushBitfield() override;
    void Close() override;
    bool Matches(const char* path, uint64_t size, int32_t versionId) const override;

  private:
    File::StreamRecord* data_;
    File::StreamRecord* meta_;
};

std::unique_ptr<SplitPartialFile> OpenSplitPartialFile(File::Layer* stack, const char* path,
                                                       uint64_t totalSize, int32_t versionId);

}  // namespace Zelvarn::Storage
