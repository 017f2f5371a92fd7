#pragma once

#include <cstdint>

#include "trovik/archive_format.h"
#include "trovik/memory_array.h"

namespace Zelvarn::Trovik {

inline constexpr uint32_t kBitPackedNotFound = 0xFFFFFFFF;

// Reads a little-endian bit field of up to 64 bits; the caller keeps it inside the array.
uint64_t ReadBitField(const uint8_t* bits, uint64_t position, uint32_t width);
void WriteBitField(uint8_t* bits, uint64_t position, uint32_t width, uint64_t value);
// Bits needed for the value (0 for 0).
uint32_t BitLength(uint64_t value);

class BitPackedHashTable;

// The bit-packed block table: one packed entry per block (position, sizes, flag index) and
// a name hash per block; the attribute arrays are kept beside it when the open flags ask.
class BitPackedBlockTable {
  public:
    // Parses the table data; false when a size or width is out of range.
    bool Parse(const uint8_t* data, uint64_t size);
    // Packs classic entries; the name hashes start at 0 and are set by the hash table's build.
    bool Build(const ArchiveBlockEntry* entries, uint32_t count, uint32_t nameHashBits);
    // The table data as stored (before compression and scrambling).
    bool Save(uint32_t archiveFlags, ByteArray* out) const;

    uint32_t count() const { return count_; }
    uint32_t nameHashBits() const { return nameHashWidth_; }
    bool GetEntry(uint32_t index, ArchiveBlockEntry* out) const;
    uint64_t NameHash(uint32_t index) const;
    void SetNameHash(uint32_t index, uint64_t hash);

    // Attribute arrays (empty unless kept).
    MemoryArray<uint32_t> crc32;
    MemoryArray<uint64_t> fileTimes;
    ByteArray md5;        // 16 bytes per block
    ByteArray patchBits;  // one byte per block
    ByteArray inMemoryFlags;

  private:
    uint32_t count_ = 0;
    uint32_t entryWidth_ = 0;
    uint32_t positionBit_ = 0, fileSizeBit_ = 0, storedSizeBit_ = 0, flagIndexBit_ = 0;
    uint32_t positionWidth_ = 0, fileSizeWidth_ = 0, storedSizeWidth_ = 0, flagIndexWidth_ = 0;
    uint32_t nameHashFieldWidth_ = 0, nameHashExtraBits_ = 0, nameHashWidth_ = 0;
    MemoryArray<uint32_t> flagValues_;
    ByteArray entries_;
    ByteArray nameHashes_;
};

// The bit-packed hash table: a tag byte and a packed block index per slot, probed linearly
// from the name key's slot.
class BitPackedHashTable {
  public:
    bool Parse(const uint8_t* data, uint64_t size);
    // An empty table for maxEntries names with 64-bit name keys.
    bool Create(uint32_t maxEntries);
    bool Save(ByteArray* out) const;
    // Adds a name's key for a block; false when the table is full or the key already stands
    // for another block.
    bool Insert(uint64_t key, uint32_t blockIndex, BitPackedBlockTable* blocks);
    // The block of the key, or kBitPackedNotFound.
    uint32_t Lookup(uint64_t key, const BitPackedBlockTable& blocks) const;

    uint32_t hashBits() const { return hashBits_; }
    // The key of a name: the lookup3 hash of the normalised name (lower case, '\'), cut to
    // the table's width with its top bit set; 0 for a name longer than 259 bytes.
    uint64_t NameKey(const char* name) const;

  private:
    uint32_t maxEntries_ = 0;
    uint32_t slotCount_ = 0;
    uint32_t hashBits_ = 0;
    uint32_t indexFieldWidth_ = 0;
    uint32_t indexExtraBits_ = 0;
    uint32_t indexWidth_ = 0;
    ByteArray tags_;
    ByteArray indexes_;
};

}  // namespace Zelvarn::Trovik
