#pragma once

#include <cstdint>
#include <mutex>

#include "trovik/io_handler.h"
#include "trovik/memory_array.h"

namespace System_Trovik {

using Zelvarn::Trovik::ByteArray;
using Zelvarn::Trovik::MemoryArray;

// Compressed members: the sector offset table, optional per-sector Adler-32 checksums,
// scrambling with the file key, and decoding through the codec dispatcher or the implode
// decoder. Whole sectors decode straight into the caller's buffer from one storage read
// placed at its end; partial sectors go through a one-sector cache.
class SectorReadHandler : public IOHandler {
  public:
    SectorReadHandler(FileObject* file, FileRef storage, uint64_t base, uint32_t sectorSize);
    ~SectorReadHandler() override;

    bool ReadData(void* buffer, uint64_t position, uint32_t* length) override;
    bool InitializeAndRead(void* buffer, uint64_t position, uint32_t* length) override;
    bool GetPhysicalAddressSpan(uint64_t* position, uint64_t* length, bool checkLocality) override;
    uint32_t ClampToFile(uint32_t length, uint64_t position) override;

    bool InitializeSectorTable(bool checkLocality);

    uint32_t sectorCount() const { return count_; }
    int64_t cachedSector() const { return cachedIndex_; }
    // Sectors decoded since the handler was made (for tests of the cache).
    uint64_t decodedSectors() const { return decodedSectors_; }

  protected:
    uint32_t PlainLength(uint32_t index) const;
    bool ValidateSectorTable();
    bool InitializeChecksumTable();
    bool CheckSectorChecksum(uint32_t index, const uint8_t* stored, uint32_t length) const;
    bool DecodeSector(uint32_t index, uint8_t* output, uint8_t* stored, uint32_t storedLength,
                      uint32_t plainLength);
    bool ProcessSectors(uint8_t* output, uint8_t* stored, uint32_t first, uint32_t last);
    bool ReadAndDecompressData(uint8_t* output, uint64_t position, uint32_t length);
    bool LoadCache(uint32_t index);
    bool ReadThroughCache(uint8_t* output, uint64_t position, uint32_t length);
    bool IsLocal(uint64_t position, uint64_t length) const;
    // "function - <what, formatted> entry: <the block entry's fields>".
    void AddEntryMessage(uint32_t code, const char* function, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));

    uint32_t sectorSize_;
    uint32_t fileKey_ = 0;
    bool scrambled_ = false;
    bool dispatcher_ = true;
    bool usable_ = true;
    MemoryArray<uint32_t> table_;
    uint32_t count_ = 0;
    MemoryArray<uint32_t> checksums_;
    bool tableLoaded_ = false;
    ByteArray cache_;
    int64_t cachedIndex_ = -1;
    ByteArray scratch_;
    uint64_t decodedSectors_ = 0;
    std::mutex tableLock_;
};

}  // namespace System_Trovik
