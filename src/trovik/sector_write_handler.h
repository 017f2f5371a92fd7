#pragma once

#include <cstdint>
#include <vector>

#include "compression/compression.h"
#include "trovik/sector_read_handler.h"

namespace System_Trovik {

// Writes a compressed member sector by sector, behind a sector offset table and with
// Adler-32 checksums of the sectors not stored as zlib, bzip2 or LZMA streams. The member
// appends at the end of data, which stays its own from its first physical write until its
// entry is complete.
class SectorReadWriteHandler : public SectorReadHandler {
  public:
    SectorReadWriteHandler(FileObject* file, FileRef storage, uint64_t base, uint32_t sectorSize,
                           const std::vector<uint16_t>& compressionList);
    // Gives the end of data back to the archive when the member was left unfinished.
    ~SectorReadWriteHandler() override;

    bool WriteData(const void* buffer, uint64_t position, uint32_t length) override;
    bool FinishWrite() override;
    bool CommitSize() override;
    void SetExpectedSize(uint64_t size) override;

    virtual bool WriteChecksumTable();
    virtual bool FinishSectors();
    virtual bool WritePhysical(const void* bytes, uint64_t position, uint32_t length);
    virtual bool WriteSectors(const uint8_t* data, uint32_t first, uint32_t count);

  protected:
    // Whether a checksum block ending at stored position `end` may be written; without room
    // the sectors go unchecked.
    virtual bool ChecksumsFit(uint64_t /*end*/) const { return true; }
    // The table for a member of `size` bytes; single unit for fewer than two sectors.
    bool SetUpTable(uint64_t size);
    // Feeds bytes in order; complete sectors go to WriteSectors.
    bool Feed(const uint8_t* data, uint64_t length);
    void Commit(uint64_t storedSize);

    uint32_t archiveSectorSize_;
    std::vector<System_QComp::CompressionPass> passes_;
    uint64_t written_ = 0;
    uint64_t expected_ = UINT64_MAX;
    bool tableReady_ = false;
    bool finished_ = false;
    bool spaceTaken_ = false;
    bool committed_ = false;
    uint32_t sectorsDone_ = 0;  // sectors handed to WriteSectors
    ByteArray pending_;         // bytes of the sector being filled
    uint32_t pendingBytes_ = 0;
    uint64_t physicalEnd_ = 0;  // past the last stored byte written
    ByteArray staging_;
};

// Rewrites an existing compressed member in its own space with one write of its whole new
// content from position 0; fails rather than pass the member's old stored size.
class SectorInPlaceReadWriteHandler : public SectorReadWriteHandler {
  public:
    SectorInPlaceReadWriteHandler(FileObject* file, FileRef storage, uint64_t base,
                                  uint32_t sectorSize,
                                  const std::vector<uint16_t>& compressionList);

    bool WriteData(const void* buffer, uint64_t position, uint32_t length) override;
    bool FinishWrite() override { return true; }
    bool FinishSectors() override;
    bool WritePhysical(const void* bytes, uint64_t position, uint32_t length) override;

  protected:
    bool ChecksumsFit(uint64_t end) const override { return end <= oldStoredSize_; }

  private:
    uint64_t oldStoredSize_;
};

}  // namespace System_Trovik
