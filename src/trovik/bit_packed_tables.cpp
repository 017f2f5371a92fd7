/*
 * Packs an archive's block entries and name lookup into arrays of bit fields, and reads them back.
 * A name becomes a 64-bit or narrower key; the key's top 8 bits are the tag kept in a hash slot,
 * and the remaining bits are kept in the block table under the block's index. A lookup therefore
 * needs both tables: the slot gives a candidate index and the block table confirms it. Either
 * table is filled by parsing stored data or built from scratch, with the block table built before
 * any key is inserted, and both are saved in the layout that parsing expects.
 */
#include "trovik/bit_packed_tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/hash/lookup3.h"

namespace Zelvarn::Trovik {
namespace {

// The copy allows an unaligned offset and takes the bytes in host order. The caller must have
// checked that four bytes are there.
uint32_t U32At(const uint8_t* data, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, data + offset, 4);
    return value;
}

uint64_t LowBits(uint64_t value, uint32_t width) {
    // A width of 64 is handled apart because shifting a 64-bit value by 64 is undefined.
    return width >= 64 ? value : value & ((uint64_t{1} << width) - 1);
}

}  // namespace

// Collects the field byte by byte, lowest bits first. For position 3 and width 7, the first pass
// takes 5 bits from byte 0 and the second takes 2 bits from byte 1, placed at bit 5 of the result.
// A width of 0 returns 0 without touching the array.
uint64_t ReadBitField(const uint8_t* bits, uint64_t position, uint32_t width) {
    uint64_t value = 0;
    for (uint32_t done = 0; done < width;) {
        const uint64_t bit = position + done;
        const uint32_t shift = static_cast<uint32_t>(bit % 8);
        const uint32_t take = std::min<uint32_t>(8 - shift, width - done);
        const uint64_t piece = (bits[bit / 8] >> shift) & ((1u << take) - 1);
        value |= piece << done;
        done += take;
    }
    return value;
}

void WriteBitField(uint8_t* bits, uint64_t position, uint32_t width, uint64_t value) {
    for (uint32_t done = 0; done < width;) {
        const uint64_t bit = position + done;
        const uint32_t shift = static_cast<uint32_t>(bit % 8);
        const uint32_t take = std::min<uint32_t>(8 - shift, width - done);
        // The mask covers just this field's bits in the byte, so neighbouring fields survive the
        // write. Bits of the value above the width are dropped.
        const uint8_t mask = static_cast<uint8_t>(((1u << take) - 1) << shift);
        const uint8_t piece = static_cast<uint8_t>(((value >> done) << shift) & mask);
        bits[bit / 8] = static_cast<uint8_t>((bits[bit / 8] & ~mask) | piece);
        done += take;
    }
}

uint32_t BitLength(uint64_t value) {
    uint32_t bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// ---------------------------------------------------------------------------------------

bool BitPackedBlockTable::Parse(const uint8_t* data, uint64_t size) {
    // The header must be complete before its words are read at fixed offsets.
    if (size < kBetHeaderSize) return false;
    const uint32_t tableSize = U32At(data, 0);
    // Members are overwritten as the header is read, before the checks are done, so a table whose
    // Parse returned false must not be used.
    count_ = U32At(data, 4);
    entryWidth_ = U32At(data, 12);
    positionBit_ = U32At(data, 16);
    fileSizeBit_ = U32At(data, 20);
    storedSizeBit_ = U32At(data, 24);
    flagIndexBit_ = U32At(data, 28);
    positionWidth_ = U32At(data, 36);
    fileSizeWidth_ = U32At(data, 40);
    storedSizeWidth_ = U32At(data, 44);
    flagIndexWidth_ = U32At(data, 48);
    nameHashFieldWidth_ = U32At(data, 56);
    nameHashExtraBits_ = U32At(data, 60);
    nameHashWidth_ = U32At(data, 64);
    const uint32_t nameHashArrayBytes = U32At(data, 68);
    const uint32_t flagCount = U32At(data, 72);
    if (tableSize > size) return false;

    // Every field must lie inside its entry and fit 64 bits, the flag index 32.
    const struct {
        uint32_t bit, width, limit;
    } fields[] = {{positionBit_, positionWidth_, 64},
                  {fileSizeBit_, fileSizeWidth_, 64},
                  {storedSizeBit_, storedSizeWidth_, 64},
                  {flagIndexBit_, flagIndexWidth_, 32}};
    for (const auto& field : fields) {
        // The sum is made in 64 bits: a bit offset of 0xFFFFFFFF with a width of 1 would wrap to 0
        // in 32 bits and pass.
        if (field.width > field.limit || uint64_t{field.bit} + field.width > entryWidth_)
            return false;
    }
    // The extra bits come before the hash within its field, so both together must fit: a hash of
    // 57 bits in a field of 56 is refused.
    if (nameHashFieldWidth_ > 64 || nameHashWidth_ == 0 ||
        uint64_t{nameHashWidth_} + nameHashExtraBits_ > nameHashFieldWidth_)
        return false;
    const uint64_t entryBytes = BitArrayBytes(uint64_t{count_} * entryWidth_);
    if (nameHashArrayBytes != BitArrayBytes(uint64_t{count_} * nameHashFieldWidth_)) return false;
    const uint64_t needed =
        kBetHeaderSize + 4 * uint64_t{flagCount} + entryBytes + nameHashArrayBytes;
    // The flag values, entries and name hashes follow the header in this order, and their total is
    // checked before any memory is allocated or copied.
    if (needed > size) return false;

    if (!flagValues_.Allocate(flagCount) || !entries_.Allocate(entryBytes) ||
        !nameHashes_.Allocate(nameHashArrayBytes))
        return false;
    const uint8_t* cursor = data + kBetHeaderSize;
    // The copies are skipped for empty arrays, as memcpy needs valid pointers even for a length of
    // 0.
    if (flagCount) std::memcpy(flagValues_.data(), cursor, 4 * uint64_t{flagCount});
    cursor += 4 * uint64_t{flagCount};
    if (entryBytes) std::memcpy(entries_.data(), cursor, entryBytes);
    cursor += entryBytes;
    if (nameHashArrayBytes) std::memcpy(nameHashes_.data(), cursor, nameHashArrayBytes);

    // A flag index must name one of the flag values.
    if (flagCount > 1) {
        // With three flag values the index takes two bits and could hold 3, which names nothing.
        // GetEntry relies on this check and reads flagValues_ without one of its own. With one
        // value or none it ignores the index, so the check is skipped.
        for (uint32_t i = 0; i < count_; ++i) {
            const uint64_t bit = uint64_t{i} * entryWidth_ + flagIndexBit_;
            if (ReadBitField(entries_.data(), bit, flagIndexWidth_) >= flagCount) return false;
        }
    }
    return true;
}

// Works in two passes: the first finds the largest value of each column and the distinct flags,
// which fix the field widths; the second packs the entries with those widths.
bool BitPackedBlockTable::Build(const ArchiveBlockEntry* entries, uint32_t count,
                                uint32_t nameHashBits) {
    std::vector<uint32_t> flags;
    flags.reserve(count);
    uint64_t maxPosition = 0, maxFileSize = 0, maxStoredSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        maxPosition = std::max(maxPosition, entries[i].dataPosition);
        maxFileSize = std::max(maxFileSize, entries[i].fileSize);
        maxStoredSize = std::max(maxStoredSize, entries[i].storedSize);
        flags.push_back(entries[i].flags);
    }
    // The sorted order is also what lets the packing loop find each flag value by binary search.
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());

    count_ = count;
    // Each column is as wide as its largest value needs. A largest position of 1000 gives 10 bits,
    // and a column holding just zeros takes none.
    positionWidth_ = BitLength(maxPosition);
    fileSizeWidth_ = BitLength(maxFileSize);
    storedSizeWidth_ = BitLength(maxStoredSize);
    // The index is left out when there is at most one flag value. Three values give 2 bits, enough
    // for the indexes 0 to 2.
    flagIndexWidth_ = flags.size() > 1 ? BitLength(flags.size()) : 0;
    positionBit_ = 0;
    // The fields lie back to back, each starting where the previous one ends, so the last end is
    // the entry width.
    fileSizeBit_ = positionWidth_;
    storedSizeBit_ = fileSizeBit_ + fileSizeWidth_;
    flagIndexBit_ = storedSizeBit_ + storedSizeWidth_;
    entryWidth_ = flagIndexBit_ + flagIndexWidth_;
    nameHashWidth_ = nameHashBits;
    nameHashFieldWidth_ = nameHashBits;
    nameHashExtraBits_ = 0;
    if (!flagValues_.Allocate(flags.size()) ||
        !entries_.Allocate(BitArrayBytes(uint64_t{count} * entryWidth_)) ||
        !nameHashes_.Allocate(BitArrayBytes(uint64_t{count} * nameHashFieldWidth_)))
        return false;
    std::copy(flags.begin(), flags.end(), flagValues_.begin());
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t bit = uint64_t{i} * entryWidth_;
        WriteBitField(entries_.data(), bit + positionBit_, positionWidth_, entries[i].dataPosition);
        WriteBitField(entries_.data(), bit + fileSizeBit_, fileSizeWidth_, entries[i].fileSize);
        WriteBitField(entries_.data(), bit + storedSizeBit_, storedSizeWidth_,
                      entries[i].storedSize);
        if (flagIndexWidth_) {
            // Every entry's flags went into the list above, so the search lands on an exact match
            // and its distance from the start is the index.
            const auto at = std::lower_bound(flags.begin(), flags.end(), entries[i].flags);
            WriteBitField(entries_.data(), bit + flagIndexBit_, flagIndexWidth_,
                          static_cast<uint64_t>(at - flags.begin()));
        }
    }
    return true;
}

bool BitPackedBlockTable::GetEntry(uint32_t index, ArchiveBlockEntry* out) const {
    if (index >= count_) return false;
    *out = ArchiveBlockEntry{};
    // The product is made in 64 bits because a bit position can pass 32 bits in a large table.
    const uint64_t bit = uint64_t{index} * entryWidth_;
    const uint8_t* bits = entries_.data();
    out->dataPosition = ReadBitField(bits, bit + positionBit_, positionWidth_);
    out->fileSize = ReadBitField(bits, bit + fileSizeBit_, fileSizeWidth_);
    out->storedSize = ReadBitField(bits, bit + storedSizeBit_, storedSizeWidth_);
    // Mirrors Build: the index field is read only when there is more than one flag value to choose
    // from.
    if (flagValues_.size() > 1)
        out->flags = flagValues_[ReadBitField(bits, bit + flagIndexBit_, flagIndexWidth_)];
    else if (flagValues_.size() == 1)
        out->flags = flagValues_[0];
    // The index was checked against count_ alone, so an attribute array that is filled must hold a
    // value for every block.
    if (!crc32.empty()) out->crc32 = crc32[index];
    if (!fileTimes.empty()) out->fileTime = fileTimes[index];
    if (!md5.empty()) std::memcpy(out->md5, md5.data() + 16 * uint64_t{index}, 16);
    if (!patchBits.empty()) out->patch = patchBits[index];
    if (!inMemoryFlags.empty()) out->inMemory = inMemoryFlags[index];
    return true;
}

bool BitPackedBlockTable::Save(uint32_t archiveFlags, ByteArray* out) const {
    const uint64_t size =
        kBetHeaderSize + 4 * flagValues_.size() + entries_.size() + nameHashes_.size();
    // The header stores the size in 32 bits, so a larger table cannot be saved.
    if (size > UINT32_MAX || !out->Allocate(size)) return false;
    // The words stand at the offsets Parse reads, so their order is part of the format. Parse does
    // not read words 2, 8 and 13, which hold the archive flags and two zeros.
    const uint32_t header[kBetHeaderSize / 4] = {static_cast<uint32_t>(size),
                                                 count_,
                                                 archiveFlags,
                                                 entryWidth_,
                                                 positionBit_,
                                                 fileSizeBit_,
                                                 storedSizeBit_,
                                                 flagIndexBit_,
                                                 0,
                                                 positionWidth_,
                                                 fileSizeWidth_,
                                                 storedSizeWidth_,
                                                 flagIndexWidth_,
                                                 0,
                                                 nameHashFieldWidth_,
                                                 nameHashExtraBits_,
                                                 nameHashWidth_,
                                                 static_cast<uint32_t>(nameHashes_.size()),
                                                 static_cast<uint32_t>(flagValues_.size())};
    uint8_t* cursor = out->data();
    std::memcpy(cursor, header, sizeof header);
    cursor += sizeof header;
    if (!flagValues_.empty()) std::memcpy(cursor, flagValues_.data(), 4 * flagValues_.size());
    cursor += 4 * flagValues_.size();
    if (!entries_.empty()) std::memcpy(cursor, entries_.data(), entries_.size());
    cursor += entries_.size();
    if (!nameHashes_.empty()) std::memcpy(cursor, nameHashes_.data(), nameHashes_.size());
    return true;
}

// The index is not checked here; Lookup and Insert compare it with count() first.
uint64_t BitPackedBlockTable::NameHash(uint32_t index) const {
    return ReadBitField(nameHashes_.data(),
                        uint64_t{index} * nameHashFieldWidth_ + nameHashExtraBits_, nameHashWidth_);
}

void BitPackedBlockTable::SetNameHash(uint32_t index, uint64_t hash) {
    WriteBitField(nameHashes_.data(), uint64_t{index} * nameHashFieldWidth_ + nameHashExtraBits_,
                  nameHashWidth_, hash);
}

// ---------------------------------------------------------------------------------------

bool BitPackedHashTable::Parse(const uint8_t* data, uint64_t size) {
    if (size < kHetHeaderSize) return false;
    const uint32_t tableSize = U32At(data, 0);
    maxEntries_ = U32At(data, 4);
    slotCount_ = U32At(data, 8);
    hashBits_ = U32At(data, 12);
    indexFieldWidth_ = U32At(data, 16);
    indexExtraBits_ = U32At(data, 20);
    indexWidth_ = U32At(data, 24);
    const uint32_t indexArrayBytes = U32At(data, 28);
    if (tableSize > size) return false;
    // The slot count divides keys and the widths drive shifts: refuse what cannot work.
    if (slotCount_ == 0 || slotCount_ != HetSlotCount(maxEntries_)) return false;
    // The top 8 bits of a key are the tag and the rest is the name hash, so at least 9 bits are
    // needed to leave any hash. More than 64 would not fit the key.
    if (hashBits_ <= 8 || hashBits_ > 64) return false;
    // Lookup narrows the index it reads to 32 bits, hence the limit on its field.
    if (indexWidth_ == 0 || indexFieldWidth_ > 32 ||
        uint64_t{indexWidth_} + indexExtraBits_ > indexFieldWidth_)
        return false;
    if (indexArrayBytes != BitArrayBytes(uint64_t{slotCount_} * indexFieldWidth_)) return false;
    if (kHetHeaderSize + uint64_t{slotCount_} + indexArrayBytes > size) return false;
    if (!tags_.Allocate(slotCount_) || !indexes_.Allocate(indexArrayBytes)) return false;
    std::memcpy(tags_.data(), data + kHetHeaderSize, slotCount_);
    std::memcpy(indexes_.data(), data + kHetHeaderSize + slotCount_, indexArrayBytes);
    return true;
}

bool BitPackedHashTable::Create(uint32_t maxEntries) {
    maxEntries_ = maxEntries;
    slotCount_ = HetSlotCount(maxEntries);
    if (slotCount_ == 0) return false;
    // Of the 64 bits, 56 go to the block table as the name hash. A block table used with this one
    // must be built with at least that many name hash bits, or Lookup would not find its keys.
    hashBits_ = 64;
    // At least one bit, since Parse refuses an index width of 0. A limit of 40 entries gives 6
    // bits.
    indexWidth_ = std::max<uint32_t>(1, BitLength(maxEntries));
    indexFieldWidth_ = indexWidth_;
    indexExtraBits_ = 0;
    if (!tags_.Allocate(slotCount_) ||
        !indexes_.Allocate(BitArrayBytes(uint64_t{slotCount_} * indexFieldWidth_)))
        return false;
    // Unused slots hold an index of all ones, but it is the zero tag that marks a slot as free.
    std::memset(indexes_.data(), 0xFF, indexes_.size());
    return true;
}

bool BitPackedHashTable::Save(ByteArray* out) const {
    const uint64_t size = kHetHeaderSize + uint64_t{slotCount_} + indexes_.size();
    if (size > UINT32_MAX || !out->Allocate(size)) return false;
    const uint32_t header[kHetHeaderSize / 4] = {static_cast<uint32_t>(size),
                                                 maxEntries_,
                                                 slotCount_,
                                                 hashBits_,
                                                 indexFieldWidth_,
                                                 indexExtraBits_,
                                                 indexWidth_,
                                                 static_cast<uint32_t>(indexes_.size())};
    std::memcpy(out->data(), header, sizeof header);
    if (slotCount_) std::memcpy(out->data() + kHetHeaderSize, tags_.data(), slotCount_);
    if (!indexes_.empty())
        std::memcpy(out->data() + kHetHeaderSize + slotCount_, indexes_.data(), indexes_.size());
    return true;
}

// The table must have been parsed or created first, as the key is shaped by hashBits_.
uint64_t BitPackedHashTable::NameKey(const char* name) const {
    char normalized[kMaxNameLength + 1];
    size_t length = 0;
    for (const char* p = name; *p; ++p) {
        // Zero stands for no key: Lookup and Insert both turn it away.
        if (length == kMaxNameLength) return 0;
        normalized[length++] = static_cast<char>(NormalizeHetNameByte(static_cast<uint8_t>(*p)));
    }
    const uint64_t hash = Lookup3Hash64(normalized, length);
    // The set top bit keeps the key from being 0 and puts its tag between 0x80 and 0xFF, so a used
    // slot cannot look like a free one, whose tag is 0.
    return LowBits(hash, hashBits_) | uint64_t{1} << (hashBits_ - 1);
}

uint32_t BitPackedHashTable::Lookup(uint64_t key, const BitPackedBlockTable& blocks) const {
    if (slotCount_ == 0 || key == 0) return kBitPackedNotFound;
    const uint8_t tag = static_cast<uint8_t>(key >> (hashBits_ - 8));
    const uint64_t nameHash = LowBits(key, hashBits_ - 8);
    const uint32_t start = static_cast<uint32_t>(key % slotCount_);
    uint32_t slot = start;
    do {
        const uint8_t slotTag = tags_[slot];
        // Insert takes the first free slot on the same path, so a key cannot lie beyond one and
        // the search can stop.
        if (slotTag == 0) break;
        if (slotTag == tag) {
            const uint32_t index = static_cast<uint32_t>(ReadBitField(
                indexes_.data(), uint64_t{slot} * indexFieldWidth_ + indexExtraBits_, indexWidth_));
            // Different names often share a tag, so the name hash decides. Tag and name hash
            // together make up the whole key, so a match here means equal keys. The index check
            // comes first because a free or damaged index may lie outside the block table.
            if (index < blocks.count() && blocks.NameHash(index) == nameHash) return index;
        }
        // The probe wraps at the end: with 8 slots and a start of 6 it visits 6, 7, 0 and so on.
        // Coming back to the start ends the search in a full table.
        slot = slot + 1 == slotCount_ ? 0 : slot + 1;
    } while (slot != start);
    return kBitPackedNotFound;
}

bool BitPackedHashTable::Insert(uint64_t key, uint32_t blockIndex, BitPackedBlockTable* blocks) {
    // The block must exist because its name hash is written below. Its index must also fit
    // indexWidth_, as WriteBitField drops higher bits.
    if (slotCount_ == 0 || key == 0 || blockIndex >= blocks->count()) return false;
    const uint8_t tag = static_cast<uint8_t>(key >> (hashBits_ - 8));
    const uint64_t nameHash = LowBits(key, hashBits_ - 8);
    const uint32_t start = static_cast<uint32_t>(key % slotCount_);
    uint32_t slot = start;
    do {
        const uint8_t slotTag = tags_[slot];
        if (slotTag == 0) {
            tags_[slot] = tag;
            WriteBitField(indexes_.data(), uint64_t{slot} * indexFieldWidth_ + indexExtraBits_,
                          indexWidth_, blockIndex);
            // Written together with the slot, since Lookup accepts a slot only when the block's
            // name hash agrees. A block has room for one name hash, so it can stand for one key.
            blocks->SetNameHash(blockIndex, nameHash);
            return true;
        }
        if (slotTag == tag) {
            const uint32_t index = static_cast<uint32_t>(ReadBitField(
                indexes_.data(), uint64_t{slot} * indexFieldWidth_ + indexExtraBits_, indexWidth_));
            // The key is already in the table. Adding it again for the same block succeeds without
            // taking a second slot.
            if (index < blocks->count() && blocks->NameHash(index) == nameHash)
                return index == blockIndex;
        }
        slot = slot + 1 == slotCount_ ? 0 : slot + 1;
    } while (slot != start);
    return false;
}

}  // namespace Zelvarn::Trovik
