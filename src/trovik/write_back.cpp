/*
 * Writes the changed tables of an archive back to its storage. WriteArchiveChanges holds the
 * archive lock throughout: it compacts the block table, writes the listfile and the attributes as
 * ordinary members, then places the tables behind the data. Each table writer leaves its position,
 * size and digest in the archive's header, so the header goes out after them, at position 0. The
 * listfile text is also the source of names for the bit-packed tables. A failed step keeps the
 * later writes from running, and the backup goes only after a successful flush.
 */
#include "trovik/write_back.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "compression/compression.h"
#include "core/hash/md5.h"
#include "core/string/compare.h"
#include "trovik/diagnostics.h"
#include "trovik/archive_lookup.h"
#include "trovik/archive_space.h"
#include "trovik/archive_write.h"
#include "trovik/bit_packed_tables.h"
#include "trovik/list_file.h"
#include "trovik/qfile.h"
#include "trovik/write_cache_backup.h"

namespace Zelvarn::Trovik {
namespace {

std::atomic<WriteBackProbe> g_probe{nullptr};

// Names left out of the listfile text; BuildBitPackedTables looks them up separately.
constexpr const char* kSpecialNames[] = {kListFileName, kAttributesName, kSignatureName,
                                         kPatchMetadataName};
constexpr uint32_t kDropped = 0xFFFFFFFF;
constexpr System_QComp::CompressionPass kTablePass{0x02, 0};
constexpr uint32_t kNewAttributeKinds = 1;  // CRC32 only, for the special members

bool IsSpecialName(const std::string& name) {
    for (const char* special : kSpecialNames) {
        if (String::CompareNoCase(name.c_str(), special) == 0) return true;
    }
    return false;
}

void Print(const char* text) {
    PrintDiagnostic(text);
}

// Owns an open member so that each early return below closes it.
struct Member {
    HQFILERecord* file = nullptr;
    ~Member() {
        if (file) QFileCloseFile(file);
    }
    // The pointer is cleared before the close, so the destructor cannot close a second time, and
    // the caller learns the result, which the destructor would drop.
    bool Close() { return QFileCloseFile(std::exchange(file, nullptr)); }
};

// Keeps the blocks that exist or hold bytes of free extents, renumbered in their order.
void CompactBlockTable(ArchiveRecord* archive) {
    BuildFreeList(archive);
    MemoryArray<ArchiveBlockEntry>& blocks = archive->blockTable;
    // Old index to new index: with the second of four blocks dropped it holds 0, kDropped, 1, 2.
    std::vector<uint32_t> renumber(blocks.size(), kDropped);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
        const ArchiveBlockEntry& entry = blocks[i];
        // A block without kFileExists stays if it has stored bytes and a place. The entry moves to
        // an index never above i, so no unread entry is overwritten.
        if ((entry.flags & kFileExists) || (entry.storedSize && entry.dataPosition != kUnplaced)) {
            renumber[i] = kept;
            blocks[kept++] = entry;
        }
    }
    blocks.Resize(kept);
    archive->header.blockTableCount = kept;
    // A slot whose block went (a member that never got its data) goes with it.
    for (ArchiveHashEntry& slot : archive->hashTable) {
        // From kHashEntryDeleted up the values are markers, not block indexes, and stay as they
        // are.
        if (slot.blockIndex >= kHashEntryDeleted) continue;
        // An index past the table counts as dropped, so the slot becomes deleted.
        const uint32_t index =
            slot.blockIndex < renumber.size() ? renumber[slot.blockIndex] : kDropped;
        slot.blockIndex = index == kDropped ? kHashEntryDeleted : index;
    }
    std::vector<NameTableEntry>& names = archive->nameTable;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](NameTableEntry& entry) {
                                   if (entry.blockIndex == kSpecialBlockIndex) return false;
                                   if (entry.blockIndex >= renumber.size() ||
                                       renumber[entry.blockIndex] == kDropped)
                                       return true;
                                   entry.blockIndex = renumber[entry.blockIndex];
                                   return false;
                               }),
                names.end());
    // Built again because the block table has changed since the first run.
    BuildFreeList(archive);
}

// The sorted names, one per line, become the member's content and go back to the caller, which
// builds the bit-packed tables from the same text.
bool WriteListFile(ArchiveRecord* archive, std::string* text) {
    std::vector<NameTableEntry>& names = archive->nameTable;
    // Sorts the archive's own name table; names that compare equal fall back to the block index so
    // that the order is fixed.
    std::sort(names.begin(), names.end(), [](const NameTableEntry& a, const NameTableEntry& b) {
        const int order = String::CompareNoCase(a.name.c_str(), b.name.c_str());
        return order != 0 ? order < 0 : a.blockIndex < b.blockIndex;
    });
    text->clear();
    for (const NameTableEntry& entry : names) {
        if (entry.blockIndex == kSpecialBlockIndex || IsSpecialName(entry.name)) continue;
        *text += entry.name;
        *text += "\r\n";
    }
    if (text->size() > UINT32_MAX) return false;
    Member member;
    // The size is declared up front as exactly the bytes of the single write below.
    if (!QFileCreateFile(kListFileName, archive->handle, static_cast<uint32_t>(text->size()),
                         uint32_t{kFileCompress} | kFileWrite, &member.file)) {
        Print("*** WriteArchiveChanges: creating listfile failed\n");
        return false;
    }
    // An empty list still makes a member, only without a write.
    if (!text->empty() &&
        !QFileWriteFile(member.file, text->data(), static_cast<uint32_t>(text->size()))) {
        Print("*** WriteArchiveChanges: writing listfile failed\n");
        return false;
    }
    // The close is explicit so that its failure stops the write-back.
    if (!member.Close()) {
        Print("*** WriteArchiveChanges: closing listfile failed\n");
        return false;
    }
    return true;
}

bool WriteAttributeFile(ArchiveRecord* archive) {
    // Counted after WriteListFile ran, so that the listfile's block is included.
    const uint64_t n = archive->blockTable.size();
    // One element more than blocks: the last stands for "(attributes)" itself.
    std::string crc((n + 1) * 4, '\0'), times((n + 1) * 8, '\0'), md5((n + 1) * 16, '\0');
    // One bit per block, rounded up to bytes: 9 blocks take 2.
    std::string patch((n + 7) / 8, '\0');
    // A column without a single nonzero value is left out of the file.
    bool anyCrc = false, anyTime = false, anyMd5 = false, anyPatch = false;
    for (uint64_t i = 0; i < n; ++i) {
        const ArchiveBlockEntry& entry = archive->blockTable[i];
        std::memcpy(&crc[4 * i], &entry.crc32, 4);
        std::memcpy(&times[8 * i], &entry.fileTime, 8);
        std::memcpy(&md5[16 * i], entry.md5, 16);
        anyCrc |= entry.crc32 != 0;
        anyTime |= entry.fileTime != 0;
        anyMd5 |= std::any_of(entry.md5, entry.md5 + 16, [](uint8_t b) { return b != 0; });
        if (entry.patch) {
            // The highest bit comes first: block 10 sets 0x20 in byte 1.
            patch[i / 8] = static_cast<char>(patch[i / 8] | (0x80 >> (i % 8)));
            anyPatch = true;
        }
    }
    // The order here is the order in the file, and the bits gathered in the head tell a reader
    // which columns follow.
    struct Block {
        bool present;
        uint32_t bit;
        const std::string* bytes;
        const char* failure;
    } blocks[] = {
        {anyCrc, kAttributeCrc32, &crc,
         "*** WriteAttributeFile: writing attributes file CRC block failed\n"},
        {anyTime, kAttributeFileTime, &times,
         "*** WriteAttributeFile: writing attributes file time block failed\n"},
        {anyMd5, kAttributeMd5, &md5,
         "*** WriteAttributeFile: writing attributes file MD5 block failed\n"},
        {anyPatch, kAttributePatchBits, &patch,
         "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n"},
    };
    uint32_t head[2] = {kAttributesVersion, 0};
    // With 10 blocks and only checksums present, 8 bytes of head and 11 * 4 of CRC values make 52.
    uint64_t size = sizeof head;
    for (const Block& block : blocks) {
        if (!block.present) continue;
        head[1] |= block.bit;
        size += block.bytes->size();
    }
    if (head[1] == 0) return true;
    if (size > UINT32_MAX) return false;
    Member member;
    if (!QFileCreateFile(kAttributesName, archive->handle, static_cast<uint32_t>(size),
                         uint32_t{kFileCompress} | kFileWrite, &member.file)) {
        Print("*** WriteAttributeFile: creating attributes file failed\n");
        return false;
    }
    if (!QFileWriteFile(member.file, head, sizeof head)) {
        Print("*** WriteAttributeFile: writing attributes file header failed\n");
        return false;
    }
    for (const Block& block : blocks) {
        if (block.present && !block.bytes->empty() &&
            !QFileWriteFile(member.file, block.bytes->data(),
                            static_cast<uint32_t>(block.bytes->size()))) {
            Print(block.failure);
            return false;
        }
    }
    if (!member.Close()) {
        Print("*** WriteAttributeFile: closing attributes file failed\n");
        return false;
    }
    return true;
}

// Compresses (when the archive's tables are stored so and it helps) and scrambles a table.
void EncodeTable(ArchiveRecord* archive, std::string* bytes, uint32_t key) {
    if (archive->tablesCompressed && !bytes->empty() && bytes->size() <= UINT32_MAX) {
        uint32_t length = static_cast<uint32_t>(bytes->size());
        bool checksum = false;
        // Compresses in place; length goes in as the plain size and comes back as the compressed
        // one.
        if (System_QComp::Compress(bytes->data(), &length, &checksum, bytes->data(), length, 1,
                                   &kTablePass))
            bytes->resize(length);
    }
    // Scrambled last, over the compressed bytes, so a reader must unscramble first.
    ScrambleTableWords(bytes->data(), bytes->size(), key);
}

bool WriteAt(ArchiveRecord* archive, const std::string& bytes, uint64_t position) {
    return bytes.size() <= UINT32_MAX &&
           (bytes.empty() ||
            archive->storage->Write(bytes.data(), position, static_cast<uint32_t>(bytes.size())));
}

// A table of count entries of 16 bytes, written behind the data; false on a failed write.
bool WriteClassicTable(ArchiveRecord* archive, std::string bytes, uint32_t key, uint64_t* position,
                       uint64_t* storedSize, uint8_t* md5) {
    // Space is taken for the plain size because the encoded size is not known yet; TrimEnd then
    // gets both sizes to cut the end back. A table of 1024 entries takes 16384 bytes at first.
    const uint64_t plain = bytes.size();
    if (!AllocateSpace(archive, plain, false, true, position)) return false;
    EncodeTable(archive, &bytes, key);
    if (!WriteAt(archive, bytes, *position)) return false;
    // Covers the bytes as stored, after compression and scrambling.
    Zelvarn::MD5(md5, bytes.data(), bytes.size());
    TrimEnd(archive, *position, plain, bytes.size(), true);
    *storedSize = bytes.size();
    return true;
}

bool WriteHashTable(ArchiveRecord* archive) {
    // Works on a copy, since encoding changes the bytes and the table stays in use.
    std::string bytes(reinterpret_cast<const char*>(archive->hashTable.data()),
                      16 * archive->hashTable.size());
    ArchiveHeader& h = archive->header;
    uint64_t position = 0, stored = 0;
    if (!WriteClassicTable(archive, std::move(bytes), kHashTableKey, &position, &stored,
                           h.hashTableMd5)) {
        Print("*** WriteArchiveChanges: writing hash table failed\n");
        return false;
    }
    h.hashTableStoredSize = stored;
    // The position is split: 0x123456789 is kept as 0x23456789 and a high part of 1.
    h.hashTablePosition = static_cast<uint32_t>(position);
    h.hashTablePositionHigh = static_cast<uint16_t>(position >> 32);
    h.hashTableCount = static_cast<uint32_t>(archive->hashTable.size());
    return true;
}

uint64_t HighestDataPosition(const ArchiveRecord* archive) {
    uint64_t highest = 0;
    for (const ArchiveBlockEntry& entry : archive->blockTable)
        highest = std::max(highest, entry.dataPosition);
    return highest;
}

bool WriteBlockTable(ArchiveRecord* archive) {
    ArchiveHeader& h = archive->header;
    uint64_t position = 0;
    // The block table itself goes behind the data, so the end of data has to fit as well.
    if (h.version == 0 &&
        (HighestDataPosition(archive) > UINT32_MAX || archive->space.endOfData > UINT32_MAX)) {
        Print("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
        return false;
    }
    std::string bytes;
    bytes.reserve(16 * archive->blockTable.size());
    for (const ArchiveBlockEntry& entry : archive->blockTable) {
        // Keeps the low 32 bits of the position; WriteHiBlockTable stores the next 16.
        const StoredBlockEntry stored{static_cast<uint32_t>(entry.dataPosition),
                                      static_cast<uint32_t>(entry.storedSize),
                                      static_cast<uint32_t>(entry.fileSize), entry.flags};
        bytes.append(reinterpret_cast<const char*>(&stored), sizeof stored);
    }
    uint64_t stored = 0;
    if (!WriteClassicTable(archive, std::move(bytes), kBlockTableKey, &position, &stored,
                           h.blockTableMd5)) {
        Print("*** WriteArchiveChanges: writing block table failed\n");
        return false;
    }
    h.blockTableStoredSize = stored;
    h.blockTablePosition = static_cast<uint32_t>(position);
    h.blockTablePositionHigh = static_cast<uint16_t>(position >> 32);
    h.blockTableCount = static_cast<uint32_t>(archive->blockTable.size());
    // The archive ends behind this table unless WriteHiBlockTable moves the end once more.
    h.archiveSize64 = position + h.blockTableStoredSize;
    // Cleared here because the high table is written only when a position needs it; old values
    // must not stay in the header.
    h.hiBlockTablePosition = 0;
    h.hiBlockTableSize = 0;
    std::memset(h.hiBlockTableMd5, 0, sizeof h.hiBlockTableMd5);
    return true;
}

bool WriteHiBlockTable(ArchiveRecord* archive) {
    std::string bytes;
    bytes.reserve(2 * archive->blockTable.size());
    for (const ArchiveBlockEntry& entry : archive->blockTable) {
        // For a block at 0x300001000 this is 3.
        const uint16_t high = static_cast<uint16_t>(entry.dataPosition >> 32);
        bytes.append(reinterpret_cast<const char*>(&high), 2);
    }
    ArchiveHeader& h = archive->header;
    uint64_t position = 0;
    // Written as it is, neither compressed nor scrambled, unlike the other tables.
    if (!AllocateSpace(archive, bytes.size(), false, true, &position) ||
        !WriteAt(archive, bytes, position)) {
        Print("*** WriteArchiveChanges: writing extended block table failed\n");
        return false;
    }
    Zelvarn::MD5(h.hiBlockTableMd5, bytes.data(), bytes.size());
    h.hiBlockTablePosition = position;
    h.hiBlockTableSize = bytes.size();
    h.archiveSize64 = position + bytes.size();
    return true;
}

// Builds both bit-packed tables from the classic ones; every listed name must be found.
bool BuildBitPackedTables(ArchiveRecord* archive, const std::string& listText,
                          BitPackedHashTable* het, BitPackedBlockTable* bet) {
    const uint32_t count = static_cast<uint32_t>(archive->blockTable.size());
    if (!bet->Build(archive->blockTable.data(), count, 56) || !het->Create(count)) return false;
    auto add = [&](const std::string& name, bool listed) {
        const int64_t slot = FindHashEntry(archive, name.c_str(), true);
        // A special member may be absent; that is no error.
        if (slot < 0) return !listed;
        // Insert gets the block table too, so that table must be built before the first name and
        // saved only after the last.
        return het->Insert(het->NameKey(name.c_str()), archive->hashTable[slot].blockIndex, bet);
    };
    for (const char* special : kSpecialNames) {
        if (!add(special, false)) return false;
    }
    size_t start = 0;
    // For the names a and b, each ended by CR LF, start takes the values 0, 3 and 6, where the
    // text ends.
    while (start < listText.size()) {
        const size_t end = listText.find("\r\n", start);
        if (end == std::string::npos) break;
        if (end > start && !add(listText.substr(start, end - start), true)) return false;
        start = end + 2;
    }
    return true;
}

bool WriteBitPackedTable(ArchiveRecord* archive, const ByteArray& data, uint32_t signature,
                         uint32_t key, uint64_t* position, uint64_t* storedSize, uint8_t* md5) {
    if (data.size() > UINT32_MAX) return false;
    std::string payload(reinterpret_cast<const char*>(data.data()), data.size());
    EncodeTable(archive, &payload, key);
    // The prefix stays outside the compression and scrambling and holds the plain size of the
    // payload behind it.
    const uint32_t prefix[3] = {signature, kBitPackedVersion, static_cast<uint32_t>(data.size())};
    std::string stored(reinterpret_cast<const char*>(prefix), sizeof prefix);
    stored += payload;
    if (!AllocateSpace(archive, stored.size(), false, false, position) ||
        !WriteAt(archive, stored, *position))
        return false;
    // Covers the prefix and the encoded payload, not the digests appended below.
    Zelvarn::MD5(md5, stored.data(), stored.size());
    *storedSize = stored.size();
    const uint32_t c = archive->RawChunkSize();
    if (c == 0) return true;
    std::string trailer;
    // One MD5 per chunk, the last one over what is left: 40000 bytes in chunks of 16384 give 3
    // digests, the third over 7232 bytes.
    for (uint64_t at = 0; at < stored.size(); at += c) {
        uint8_t digest[16];
        Zelvarn::MD5(digest, stored.data() + at, std::min<uint64_t>(c, stored.size() - at));
        trailer.append(reinterpret_cast<const char*>(digest), 16);
    }
    // The digests follow the table and are not counted in storedSize.
    return WriteAt(archive, trailer, *position + stored.size());
}

bool WriteBitPackedTables(ArchiveRecord* archive, const std::string& listText) {
    BitPackedHashTable het;
    BitPackedBlockTable bet;
    ByteArray hetData, betData;
    ArchiveHeader& h = archive->header;
    if (!BuildBitPackedTables(archive, listText, &het, &bet) || !het.Save(&hetData)) {
        Print("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n");
        return false;
    }
    uint64_t position = 0, stored = 0;
    if (!WriteBitPackedTable(archive, hetData, kHetSignature, kHashTableKey, &position, &stored,
                             h.hetTableMd5)) {
        Print("*** WriteArchiveChangesNew: writing hash table failed\n");
        return false;
    }
    h.hetTablePosition = position;
    h.hetTableStoredSize = stored;
    if (!bet.Save(archive->flags, &betData)) {
        Print("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n");
        return false;
    }
    if (!WriteBitPackedTable(archive, betData, kBetSignature, kBlockTableKey, &position, &stored,
                             h.betTableMd5)) {
        Print("*** WriteArchiveChangesNew: writing block table failed\n");
        return false;
    }
    h.betTablePosition = position;
    h.betTableStoredSize = stored;
    return true;
}

// Leaves no trace of earlier bit-packed tables in the header when none are written this time.
void ClearBitPackedFields(ArchiveHeader* h) {
    h->hetTablePosition = h->betTablePosition = 0;
    h->hetTableStoredSize = h->betTableStoredSize = 0;
    std::memset(h->hetTableMd5, 0, sizeof h->hetTableMd5);
    std::memset(h->betTableMd5, 0, sizeof h->betTableMd5);
}

bool WriteHeader(ArchiveRecord* archive) {
    ArchiveHeader& h = archive->header;
    uint32_t bytes = kHeaderSizeV2;
    if (h.version == 0) bytes = kHeaderSizeV0;
    if (h.version == 1) bytes = kHeaderSizeV1;
    if (h.version >= 3) bytes = kHeaderSizeV3;
    h.signature = kArchiveSignature;
    if (h.version < 3) h.headerSize = bytes;
    h.archiveSize32 = static_cast<uint32_t>(h.archiveSize64);
    // Becomes the smallest shift that reaches the sector size, within the limit; a sector of 8
    // times the base gives 3.
    uint16_t shift = 0;
    while (shift < kMaxSectorShift && (kSectorSizeBase << shift) < archive->sectorSize) ++shift;
    h.sectorShift = shift;
    // Hashed last, when the fields set above have their final values.
    if (h.version >= 3) Zelvarn::MD5(h.headerMd5, &h, kHeaderHashedBytes);
    if (!archive->storage->Write(&h, 0, bytes)) {
        Print("*** WriteArchiveChanges: writing archive header failed\n");
        return false;
    }
    return true;
}

}  // namespace

void SetWriteBackProbe(WriteBackProbe probe) {
    g_probe.store(probe);
}

void ReportWriteBackStep(WriteBackStep step) {
    // The probe is loaded once, so it cannot turn null between test and call.
    if (WriteBackProbe probe = g_probe.load()) probe(step);
}

bool WriteArchiveChanges(ArchiveRecord* archive) {
    CriticalSectionLock hold(&archive->lock);
    archive->lookupLocale = 0;
    archive->lookupPlatform = 0;
    archive->attributeKinds = kNewAttributeKinds;
    ArchiveHeader& h = archive->header;

    // Comes first, so that the special members and the tables below use the new block indexes.
    CompactBlockTable(archive);
    std::string listText;
    bool ok = WriteListFile(archive, &listText);
    // Reported even when the step failed, so a report does not mean success.
    ReportWriteBackStep(WriteBackStep::kListFile);
    ok = ok && WriteAttributeFile(archive);
    ReportWriteBackStep(WriteBackStep::kAttributes);
    // Follows the two special members, which need hash slots too, and comes before the tables that
    // read the slots.
    ok = ok && GrowHashTable(archive, GetHashTableSizeForWrite(archive));
    ClearBitPackedFields(&h);
    // Needs a header of version 2 or higher and at least one listed name.
    if (h.version > 1 && !listText.empty()) {
        ok = ok && WriteBitPackedTables(archive, listText);
        ReportWriteBackStep(WriteBackStep::kBitPackedTables);
    }
    ok = ok && WriteHashTable(archive);
    ReportWriteBackStep(WriteBackStep::kHashTable);
    ok = ok && WriteBlockTable(archive);
    ReportWriteBackStep(WriteBackStep::kBlockTable);
    // Runs after WriteBlockTable, which clears the fields filled here and sets the archive end
    // that this step moves.
    if (ok && HighestDataPosition(archive) > UINT32_MAX) {
        ok = WriteHiBlockTable(archive);
        ReportWriteBackStep(WriteBackStep::kHiBlockTable);
    }
    ok = ok && WriteHeader(archive);
    ReportWriteBackStep(WriteBackStep::kHeader);
    if (ok && archive->extendOnWriteBack) {
        ok = archive->storage->SetSize(h.archiveSize64);
        ReportWriteBackStep(WriteBackStep::kSizeChange);
    }
    if (ok) {
        // A failed flush makes the whole write-back fail, so the backup is kept.
        ok = archive->storage->Flush();
        if (!ok) Print("*** WriteArchiveChanges: flushing archive failed\n");
        ReportWriteBackStep(WriteBackStep::kFlush);
    }

    // Released on failure as well.
    ReleaseListFile(archive);
    if (archive->nameTableUses > 0)
        Print("*** WriteArchiveChanges: listfile was Acquired more than Released\n");
    // The backup is the old archive until the new one is complete on disk.
    if (ok) DeleteWriteCacheBackup(archive->name);
    return ok;
}

}  // namespace Zelvarn::Trovik
