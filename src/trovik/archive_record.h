#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/critical_section.h"
#include "trovik/archive_format.h"
#include "trovik/archive_ptr.h"
#include "trovik/archive_space.h"
#include "trovik/file_object.h"
#include "trovik/memory_array.h"

namespace Zelvarn::Trovik {

class BitPackedHashTable;
class BitPackedBlockTable;

// Archive open flags.
enum ArchiveOpenFlag : uint32_t {
    kOpenHeaderAtStart = 0x8,
    kOpenWritable = 0x10,
    kOpenSearchLast = 0x20,
    kOpenKeepMd5 = 0x40,
    kOpenKeepCrc32 = 0x80,
    kOpenKeepFileTime = 0x100,
    kOpenKeepInMemoryFlags = 0x200,
    kOpenBitPacked = 0x400,
    kOpenLoadTables = 0x800,
    kOpenKeepPatchBits = 0x1000,
    kOpenReadPatchHeaders = 0x2000,
    kOpenNoExtend = 0x4000,
    kOpenFileLayer = 0x8000,
    kOpenDeletesAllowed = 0x10000,
    kOpenCheckLocality = 0x20000,
};

// File open flags (QFileOpenFileEx and friends).
enum FileOpenFlag : uint32_t {
    kFileLooseFirst = 0x1,
    kFileLooseBaseName = 0x2,
    kFileWrite = 0x4,
    kFileLooseOnly = 0x8,
    kFileIncludeClosed = 0x10,
    kFileLocked = 0x20,
    kFileUnbuffered = 0x40,
    kFileBlockCache = 0x80,
    kFileWriteMember = 0x200,
    kFileRaw = 0x400,
    kFileCollectDamage = 0x800,
    kFileAfterArchive = 0x1000,
    kFileReadPatchHeader = 0x2000,
    kFileLayerFlag = 0x8000,
};

// Lookup results (GetFileBlockEntry, LookupInArchive).
enum LookupResult : int {
    kLookupNone = 0,
    kLookupMember = 1,
    kLookupLooseInFolder = 2,
    kLookupLooseFile = 3,
    kLookupDeleteMarker = 4,
};

inline constexpr uint32_t kSpecialBlockIndex = 0xFFFFFFFF;

struct NameTableEntry {
    std::string name;
    uint32_t blockIndex;  // kSpecialBlockIndex for the special members
};

// The archive object behind a handle.
struct ArchiveRecord {
    ArchiveRecord();
    ~ArchiveRecord();
    ArchiveRecord(const ArchiveRecord&) = delete;
    ArchiveRecord& operator=(const ArchiveRecord&) = delete;

    CriticalSection lock;
    ArchiveHandle handle = 0;
    System_Trovik::FileRef storage;  // null for a folder opened as an archive
    uint32_t priority = 0;
    uint32_t sequence = 0;
    ArchiveHandle parent = 0;
    ArchiveHeader header{};
    uint64_t base = 0;
    uint64_t archiveEnd = 0;
    uint64_t userDataPosition = 0;
    uint32_t userDataSize = 0;
    uint32_t flags = 0;
    // The arrays "(attributes)" held (AttributeArray bits).
    uint32_t attributeArrays = 0;
    uint32_t sectorSize = 0x4000;
    uint8_t extendOnWriteBack = 1;
    uint8_t tablesCompressed = 0;
    char name[kMaxNameLength + 1] = {};
    std::string folderPrefix;
    std::unique_ptr<BitPackedBlockTable> betTable;
    std::unique_ptr<BitPackedHashTable> hetTable;
    MemoryArray<ArchiveBlockEntry> blockTable;
    MemoryArray<ArchiveHashEntry> hashTable;
    // The text of "(listfile)", read once; the name table built from it, with its use count.
    ByteArray listText;
    bool listTextRead = false;
    std::vector<NameTableEntry> nameTable;
    int32_t nameTableUses = 0;
    bool nameTableComplete = false;
    uint16_t lookupLocale = 0;
    uint8_t lookupPlatform = 0;
    uint32_t attributeKinds = 5;
    std::vector<uint16_t> compressionList{2};
    std::atomic<uint8_t> tablesLoaded{0};  // read without the lock by lookups
    bool (*deleteHook)(ArchiveRecord* archive) = nullptr;
    // Where new data goes while the archive is written (end of data, reservations, free
    // extents).
    ArchiveSpace space;
    std::atomic<int32_t> openCount{0};

    bool IsView() const { return parent != 0; }
    bool HasStorage() const { return static_cast<bool>(storage); }
    uint32_t BlockCount() const { return header.blockTableCount; }
    uint32_t HashCount() const { return header.hashTableCount; }
    uint32_t RawChunkSize() const { return header.rawChunkSize; }
};

// The block entry of a block index, from the classic or the bit-packed block table.
bool GetBlockEntry(const ArchiveRecord& archive, uint32_t index, ArchiveBlockEntry* out);

}  // namespace Zelvarn::Trovik
