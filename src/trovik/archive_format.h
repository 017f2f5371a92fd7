#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The on-disk layout of a TVK archive: records, flag bits, and the fixed hash table, seeds,
// step constants and keys that every reader and writer of the format shares. All integers
// are little-endian; all positions are relative to the archive header (the archive base).
//
// The scrambling keys and tables below are a format constant, not a secret: scrambling only
// keeps the tables from looking like plain text, it protects nothing.
namespace Zelvarn::Trovik {

// ---------------------------------------------------------------------------------------
// Signatures and sizes

inline constexpr uint32_t kArchiveSignature = 0x1A4B5654;   // 'T' 'V' 'K' 0x1A
inline constexpr uint32_t kUserDataSignature = 0x1B4B5654;  // 'T' 'V' 'K' 0x1B
inline constexpr uint32_t kHetSignature = 0x1A544548;       // 'H' 'E' 'T' 0x1A
inline constexpr uint32_t kBetSignature = 0x1A544542;       // 'B' 'E' 'T' 0x1A

inline constexpr uint32_t kHeaderSizeV0 = 32;
inline constexpr uint32_t kHeaderSizeV1 = 44;
inline constexpr uint32_t kHeaderSizeV2 = 68;
inline constexpr uint32_t kHeaderSizeV3 = 208;
// Bytes of the header that its own MD5 (at 192) covers.
inline constexpr uint32_t kHeaderHashedBytes = 192;
inline constexpr uint32_t kUserDataHeaderSize = 12;

inline constexpr uint32_t kSectorSizeBase = 512;
inline constexpr uint16_t kMaxSectorShift = 22;  // 2 GiB sectors
inline constexpr uint32_t kHeaderSearchStep = 512;

inline constexpr uint32_t kHashEntryEmpty = 0xFFFFFFFF;    // ends a probe
inline constexpr uint32_t kHashEntryDeleted = 0xFFFFFFFE;  // skipped by a probe

inline constexpr uint32_t kPatchHeaderSize = 28;
inline constexpr uint32_t kPatchHeaderFlags = 0x80000000;

// Prefix in front of the data of a bit-packed table: signature, version 1, data size.
inline constexpr uint32_t kBitPackedPrefixSize = 12;
inline constexpr uint32_t kBitPackedVersion = 1;
inline constexpr uint32_t kHetHeaderSize = 32;
inline constexpr uint32_t kBetHeaderSize = 76;

// "(attributes)"
inline constexpr uint32_t kAttributesVersion = 100;
inline constexpr uint32_t kAttributesHeaderSize = 8;
enum AttributeArray : uint32_t {
    kAttributeCrc32 = 0x1,
    kAttributeFileTime = 0x2,
    kAttributeMd5 = 0x4,
    kAttributePatchBits = 0x8,
    kAttributeKnownArrays = 0xF,
};

inline constexpr const char kListFileName[] = "(listfile)";
inline constexpr const char kAttributesName[] = "(attributes)";
inline constexpr const char kSignatureName[] = "(signature)";
inline constexpr const char kPatchMetadataName[] = "(patch_metadata)";

// Longest member name or path, in characters, without the terminator.
inline constexpr size_t kMaxNameLength = 259;
inline constexpr uint32_t kNameBufferSize = kMaxNameLength + 1;

// ---------------------------------------------------------------------------------------
// File flags of a block entry

enum FileFlag : uint32_t {
    kFileImplode = 0x00000100,
    kFileCompress = 0x00000200,
    kFileCompressMask = 0x0000FF00,
    kFileScrambled = 0x00010000,
    kFileKeyAdjusted = 0x00020000,
    kFileScrambleMask = 0x000F0000,
    kFilePatch = 0x00100000,
    kFilePatchMask = 0x00F00000,
    kFileSingleUnit = 0x01000000,
    kFileDeleteMarker = 0x02000000,
    kFileSectorChecksums = 0x04000000,
    kFileExists = 0x80000000,
    // A member is opened when it has one of these, or its stored size equals its file size.
    kFileOpenableMask = 0x001FFF00,
};

// ---------------------------------------------------------------------------------------
// Records

#pragma pack(push, 1)

// The header, in its version-3 layout; older headers are a prefix of it.
struct ArchiveHeader {
    uint32_t signature;
    uint32_t headerSize;
    uint32_t archiveSize32;
    uint16_t version;
    uint16_t sectorShift;
    uint32_t hashTablePosition;
    uint32_t blockTablePosition;
    uint32_t hashTableCount;
    uint32_t blockTableCount;
    // version 1
    uint64_t hiBlockTablePosition;
    uint16_t hashTablePositionHigh;
    uint16_t blockTablePositionHigh;
    // version 2
    uint64_t archiveSize64;
    uint64_t betTablePosition;
    uint64_t hetTablePosition;
    // version 3
    uint64_t hashTableStoredSize;
    uint64_t blockTableStoredSize;
    uint64_t hiBlockTableSize;
    uint64_t hetTableStoredSize;
    uint64_t betTableStoredSize;
    uint32_t rawChunkSize;
    uint8_t blockTableMd5[16];
    uint8_t hashTableMd5[16];
    uint8_t hiBlockTableMd5[16];
    uint8_t betTableMd5[16];
    uint8_t hetTableMd5[16];
    uint8_t headerMd5[16];

    uint64_t HashTablePosition() const {
        return uint64_t{hashTablePositionHigh} << 32 | hashTablePosition;
    }
    uint64_t BlockTablePosition() const {
        return uint64_t{blockTablePositionHigh} << 32 | blockTablePosition;
    }
};
static_assert(sizeof(ArchiveHeader) == kHeaderSizeV3);
static_assert(offsetof(ArchiveHeader, hiBlockTablePosition) == 32);
static_assert(offsetof(ArchiveHeader, archiveSize64) == 44);
static_assert(offsetof(ArchiveHeader, hashTableStoredSize) == 68);
static_assert(offsetof(ArchiveHeader, rawChunkSize) == 108);
static_assert(offsetof(ArchiveHeader, headerMd5) == 192);

struct UserDataHeader {
    uint32_t signature;
    uint32_t userDataSize;
    uint32_t headerOffset;  // of the archive header, from this record
};
static_assert(sizeof(UserDataHeader) == kUserDataHeaderSize);

#pragma pack(pop)

struct ArchiveHashEntry {
    uint32_t nameHashA;
    uint32_t nameHashB;
    uint16_t locale;
    uint8_t platform;
    uint8_t flags;  // always 0 in memory and on disk
    uint32_t blockIndex;
};
static_assert(sizeof(ArchiveHashEntry) == 16);

// A block entry as stored.
struct StoredBlockEntry {
    uint32_t dataPosition;
    uint32_t storedSize;
    uint32_t fileSize;
    uint32_t flags;
};
static_assert(sizeof(StoredBlockEntry) == 16);

// A block entry in memory, with its attributes.
struct ArchiveBlockEntry {
    uint64_t dataPosition;
    uint64_t storedSize;  // without the data MD5s
    uint64_t fileSize;
    uint32_t flags;
    uint64_t fileTime;
    uint32_t crc32;
    uint8_t md5[16];
    uint8_t inMemory;
    uint8_t patch;
};

struct PatchHeader {
    uint32_t headerSize;
    uint32_t flags;
    uint32_t patchDataSize;
    uint8_t md5[16];
};
static_assert(sizeof(PatchHeader) == kPatchHeaderSize);

// Bytes that a bit array of `bits` bits takes in a bit-packed table.
constexpr uint64_t BitArrayBytes(uint64_t bits) {
    return (bits + 7) / 8;
}

// Slots of a bit-packed hash table for m entries.
constexpr uint32_t HetSlotCount(uint32_t maxEntries) {
    return static_cast<uint32_t>(uint64_t{maxEntries} * 100 / 75);
}

// ---------------------------------------------------------------------------------------
// Fixed tables, seeds, steps and keys

enum HashType : uint32_t {
    kHashTableSlot = 0,
    kHashNameA = 1,
    kHashNameB = 2,
    kHashFileKey = 3,
    kScrambleRow = 4,
};

struct NameHashTable {
    uint32_t rows[5][256];
};

inline constexpr uint32_t kNameHashTableSeed = 0x5A17C0DE;
inline constexpr uint32_t kNameHashFirstSeed = 0x6A09E667;
inline constexpr uint32_t kNameHashSecondSeed = 0xBB67AE85;
inline constexpr uint32_t kNameHashStepMultiplier = 0x0001000D;
inline constexpr uint32_t kNameHashStepAddend = 0x0000002B;
inline constexpr uint32_t kScrambleSeed = 0x3C6EF372;
inline constexpr uint32_t kScrambleStepMultiplier = 0x0000002D;
inline constexpr uint32_t kScrambleStepAddend = 0x00000005;
inline constexpr uint32_t kScrambleKeyConstant = 0x5BD1E995;
inline constexpr int kScrambleKeyLeftShift = 13;
inline constexpr int kScrambleKeyRightShift = 19;

inline constexpr uint32_t kHashTableKey = 0x9B05688C;
inline constexpr uint32_t kBlockTableKey = 0x1F83D9AB;

// A multiply-and-mix generator fills the table; only its output is part of the format.
constexpr NameHashTable MakeNameHashTable() {
    NameHashTable table{};
    uint32_t state = kNameHashTableSeed;
    for (auto& row : table.rows) {
        for (uint32_t& value : row) {
            state = state * 0x2C9277B5u + 0xAC564B05u;
            uint32_t mixed = state ^ (state >> 15);
            mixed *= 0x85EBCA77u;
            mixed ^= mixed >> 13;
            mixed *= 0xC2B2AE3Du;
            mixed ^= mixed >> 16;
            value = mixed;
        }
    }
    return table;
}

inline constexpr NameHashTable kNameHashTable = MakeNameHashTable();

// Names are case-insensitive and either separator matches.
constexpr uint8_t NormalizeNameByte(uint8_t b) {
    if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 'a' + 'A');
    if (b == '/') return '\\';
    return b;
}

constexpr uint32_t HashArchiveName(const char* name, uint32_t type) {
    uint32_t first = kNameHashFirstSeed;
    uint32_t second = kNameHashSecondSeed;
    const uint32_t* row = kNameHashTable.rows[type & 3];
    for (const char* p = name; *p; ++p) {
        const uint8_t b = NormalizeNameByte(static_cast<uint8_t>(*p));
        first = (first + second) ^ row[b];
        second = second * kNameHashStepMultiplier + b + first + kNameHashStepAddend;
    }
    return first;
}

// The slot, A and B hashes of a name in one pass.
struct NameHashes {
    uint32_t slot;
    uint32_t a;
    uint32_t b;
};

constexpr NameHashes HashArchiveNameForLookup(const char* name) {
    uint32_t first[3] = {kNameHashFirstSeed, kNameHashFirstSeed, kNameHashFirstSeed};
    uint32_t second[3] = {kNameHashSecondSeed, kNameHashSecondSeed, kNameHashSecondSeed};
    for (const char* p = name; *p; ++p) {
        const uint8_t b = NormalizeNameByte(static_cast<uint8_t>(*p));
        for (int type = 0; type < 3; ++type) {
            first[type] = (first[type] + second[type]) ^ kNameHashTable.rows[type][b];
            second[type] =
                second[type] * kNameHashStepMultiplier + b + first[type] + kNameHashStepAddend;
        }
    }
    return {first[0], first[1], first[2]};
}

// The 64-bit key of a name in the classic hash table: hash A low, hash B high.
constexpr uint64_t HashArchiveNamePair(const char* name) {
    return uint64_t{HashArchiveName(name, kHashNameA)} | uint64_t{HashArchiveName(name, kHashNameB)}
                                                             << 32;
}

constexpr uint32_t NextScrambleKey(uint32_t key) {
    return ((~key << kScrambleKeyLeftShift) + kScrambleKeyConstant) |
           (key >> kScrambleKeyRightShift);
}

// In place over whole 32-bit words; a remainder of 1 to 3 bytes is left alone.
inline void ScrambleTableWords(void* data, size_t byteCount, uint32_t key) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    uint32_t second = kScrambleSeed;
    for (size_t i = 0; i + 4 <= byteCount; i += 4) {
        uint32_t plain;
        std::memcpy(&plain, bytes + i, 4);
        const uint32_t t = kNameHashTable.rows[kScrambleRow][key & 0xFF];
        const uint32_t stored = plain ^ (second + t + key);
        std::memcpy(bytes + i, &stored, 4);
        second = (second + t) * kScrambleStepMultiplier + plain + kScrambleStepAddend;
        key = NextScrambleKey(key);
    }
}

inline void UnscrambleTableWords(void* data, size_t byteCount, uint32_t key) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    uint32_t second = kScrambleSeed;
    for (size_t i = 0; i + 4 <= byteCount; i += 4) {
        uint32_t stored;
        std::memcpy(&stored, bytes + i, 4);
        const uint32_t t = kNameHashTable.rows[kScrambleRow][key & 0xFF];
        const uint32_t plain = stored ^ (second + t + key);
        std::memcpy(bytes + i, &plain, 4);
        second = (second + t) * kScrambleStepMultiplier + plain + kScrambleStepAddend;
        key = NextScrambleKey(key);
    }
}

// The text after the last separator.
constexpr const char* MemberBaseName(const char* name) {
    const char* base = name;
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '/') base = p + 1;
    }
    return base;
}

// The key a scrambled member's sectors are scrambled with (sector i: key + i, the sector
// table: key - 1).
constexpr uint32_t MemberFileKey(const char* name, uint64_t dataPosition, uint64_t fileSize,
                                 uint32_t flags) {
    uint32_t key = HashArchiveName(MemberBaseName(name), kHashFileKey);
    if (flags & kFileKeyAdjusted)
        key = (key + static_cast<uint32_t>(dataPosition)) ^ static_cast<uint32_t>(fileSize);
    return key;
}

// Bytes of member data with its MD5 trailer, for a raw chunk size c.
constexpr uint64_t SizeWithMD5(uint32_t chunkSize, uint64_t size) {
    if (chunkSize == 0 || size == 0) return size;
    return size + 16 * ((size + chunkSize - 1) / chunkSize);
}

// The normalised name a bit-packed hash table hashes: lower case, '\' separators.
constexpr uint8_t NormalizeHetNameByte(uint8_t b) {
    if (b >= 'A' && b <= 'Z') return static_cast<uint8_t>(b - 'A' + 'a');
    if (b == '/') return '\\';
    return b;
}

}  // namespace Zelvarn::Trovik
