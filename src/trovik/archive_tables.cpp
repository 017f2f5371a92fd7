/*
 * Loads an archive's hash and block tables into memory and looks up block entries in them.
 * InitializeTables does the load once under the archive's lock: for a read-only archive it can try
 * the bit-packed tables first, falls back to the classic ones, and may then convert these to the
 * bit-packed form. Table bytes come through ReadArchiveTable, which can check their MD5, and are
 * unscrambled before they are decompressed. Tables that cannot be read end in ResetTables, after
 * which lookups find nothing. Attributes are read last, when the tables are in place.
 */
#include "trovik/archive_tables.h"

#include <cstring>
#include <vector>

#include "compression/compression.h"
#include "core/hash/md5.h"
#include "trovik/diagnostics.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_lookup.h"
#include "trovik/attribute_file.h"
#include "trovik/bit_packed_tables.h"
#include "trovik/list_file.h"
#include "trovik/repair_on_demand.h"
#include "trovik/streaming_seam.h"
#include "trovik/trovik_error.h"
#include "trovik/trovik_globals.h"

namespace Zelvarn::Trovik {
namespace {

constexpr uint32_t kInPlaceScratch = 4096;
// An archive may lack these, so BuildHashTableFromListFile goes on when one of them is not found.
constexpr const char* kSpecialNames[] = {kListFileName, kAttributesName, kSignatureName,
                                         kPatchMetadataName};

bool IsLocal(ArchiveRecord* archive, uint64_t position, uint64_t length) {
    // Table positions count from the archive header, hence the added base. A result other than 1
    // counts as not local.
    return IsRangeLocal(archive->storage->streaming, archive->base + position, length) == 1;
}

// The hash table from "(listfile)": every live hash entry must be reachable through a listed
// name, since lookups no longer see the classic table once it is dropped.
bool BuildHashTableFromListFile(ArchiveRecord* archive) {
    if (!ReadListFile(archive)) return false;
    auto het = std::make_unique<BitPackedHashTable>();
    if (!het->Create(archive->BlockCount())) return false;
    BitPackedBlockTable* bet = archive->betTable.get();
    const uint64_t slots = archive->hashTable.size();
    // covered has a flag for each classic slot and shows at the end whether a live entry was
    // missed; named has one for each block and catches a second name for it.
    std::vector<bool> covered(slots, false);
    std::vector<bool> named(bet->count(), false);

    auto add = [&](const char* name, bool listed) {
        const int64_t slot = FindHashEntry(archive, name, true);
        // A listed name without an entry ends the build; a special name may be absent.
        if (slot < 0) return !listed;
        const ArchiveHashEntry& found = archive->hashTable[slot];
        // Every entry of the name (other locales and platforms too) counts as reached.
        const uint64_t home = HashArchiveName(name, kHashTableSlot) & (slots - 1);
        // Walks the probe chain to an empty slot or back to home, so a full table ends the loop
        // too. Deleted entries do not end it, as live ones may follow.
        for (uint64_t i = home;;) {
            const ArchiveHashEntry& e = archive->hashTable[i];
            if (e.blockIndex == kHashEntryEmpty) break;
            if (e.blockIndex < kHashEntryDeleted && e.nameHashA == found.nameHashA &&
                e.nameHashB == found.nameHashB)
                covered[i] = true;
            i = i + 1 == slots ? 0 : i + 1;
            if (i == home) break;
        }
        const uint64_t key = het->NameKey(name);
        const uint32_t block = found.blockIndex;
        if (block >= bet->count()) return false;
        // One block can carry one name hash only.
        if (named[block] && het->Lookup(key, *bet) != block) return false;
        if (!het->Insert(key, block, bet)) return false;
        named[block] = true;
        return true;
    };
    for (const char* special : kSpecialNames) {
        if (!add(special, false)) return false;
    }
    const bool all = ForEachListedName(*archive, [&](std::string_view text) {
        const std::string name(text);
        return add(name.c_str(), true);
    });
    if (!all) return false;
    // One live entry that no name reached is enough to refuse, and the archive then keeps its
    // classic hash table.
    for (uint64_t i = 0; i < slots; ++i) {
        if (archive->hashTable[i].blockIndex < kHashEntryDeleted && !covered[i]) return false;
    }
    archive->hetTable = std::move(het);
    return true;
}

// kFailed lets InitializeTables go on with the classic tables; kNotLocal ends the load.
enum class BitPackedRoute { kLoaded, kFailed, kNotLocal };

// Both tables are built in local pointers and handed over together, so a failure in the second
// does not leave the archive with the first alone.
BitPackedRoute LoadBitPackedRoute(ArchiveRecord* archive, bool checkLocality) {
    const ArchiveHeader& h = archive->header;
    if (checkLocality && (!IsLocal(archive, h.betTablePosition, h.betTableStoredSize) ||
                          !IsLocal(archive, h.hetTablePosition, h.hetTableStoredSize)))
        return BitPackedRoute::kNotLocal;
    ByteArray data;
    bool compressed = false;
    auto bet = std::make_unique<BitPackedBlockTable>();
    if (!LoadBitPackedTable(archive, h.betTablePosition, h.betTableStoredSize, kBlockTableKey,
                            kBetSignature, h.betTableMd5, &data, &compressed) ||
        !bet->Parse(data.data(), data.size()) || bet->count() != archive->BlockCount())
        return BitPackedRoute::kFailed;
    // The two tables must agree on the hash width: 64 bits here go with 56 in the block table.
    auto het = std::make_unique<BitPackedHashTable>();
    if (!LoadBitPackedTable(archive, h.hetTablePosition, h.hetTableStoredSize, kHashTableKey,
                            kHetSignature, h.hetTableMd5, &data, &compressed) ||
        !het->Parse(data.data(), data.size()) || het->hashBits() - 8 != bet->nameHashBits())
        return BitPackedRoute::kFailed;
    if (compressed) archive->tablesCompressed = 1;
    archive->betTable = std::move(bet);
    archive->hetTable = std::move(het);
    return BitPackedRoute::kLoaded;
}

bool LoadHiBlockTable(ArchiveRecord* archive) {
    const uint32_t count = archive->BlockCount();
    MemoryArray<uint16_t> high;
    if (!high.Allocate(count) ||
        !ReadArchiveTable(archive, high.data(), archive->header.hiBlockTablePosition,
                          2 * uint64_t{count}, archive->header.hiBlockTableMd5))
        return false;
    // Adds bits 32 to 47 to the low parts that LoadBlockTable filled in, so it must run after
    // that: high 1 and low 0x200 give 0x100000200.
    for (uint32_t i = 0; i < count; ++i)
        archive->blockTable[i].dataPosition |= uint64_t{high[i]} << 32;
    return true;
}

void AllocateKeptAttributeArrays(ArchiveRecord* archive) {
    BitPackedBlockTable* bet = archive->betTable.get();
    if (!bet) return;
    const uint32_t count = bet->count();
    if (archive->flags & kOpenKeepInMemoryFlags) bet->inMemoryFlags.Allocate(count);
}

}  // namespace

bool ReadArchiveTable(ArchiveRecord* archive, void* buffer, uint64_t position, uint64_t length,
                      const uint8_t* expectedMd5) {
    if (length > UINT32_MAX || !archive->storage) return false;
    if (!archive->storage->ReadExact(buffer, position, static_cast<uint32_t>(length))) return false;
    // Without data MD5s in the archive, or without an expected one, the bytes are taken as read.
    if (archive->RawChunkSize() == 0 || !expectedMd5) return true;
    uint8_t digest[16];
    Zelvarn::MD5(digest, buffer, length);
    if (std::memcmp(digest, expectedMd5, 16) == 0) return true;
    // A mismatch is not final: unless repair is disabled, HandleLoadAndVerify gets the same range
    // and buffer, and its result decides.
    return !GetTrovikSettings().repairDisabled &&
           HandleLoadAndVerify(archive->storage.get(), buffer, position,
                               static_cast<uint32_t>(length), expectedMd5);
}

bool DecompressArchiveTable(ArchiveRecord* archive, void* destination, uint64_t expectedSize,
                            uint64_t position, uint64_t storedSize, uint32_t key,
                            const uint8_t* expectedMd5) {
    // Equal sizes mean the table is stored uncompressed, so it needs no scratch buffer and is
    // unscrambled in the destination.
    if (storedSize == expectedSize) {
        if (!ReadArchiveTable(archive, destination, position, storedSize, expectedMd5))
            return false;
        UnscrambleTableWords(destination, storedSize, key);
        return true;
    }
    // A stored table is never larger than its plain form.
    if (storedSize > expectedSize || storedSize == 0 || expectedSize > UINT32_MAX) return false;
    uint8_t inPlace[kInPlaceScratch];
    ByteArray heap;
    uint8_t* scratch = inPlace;
    if (storedSize > sizeof inPlace) {
        if (!heap.Allocate(storedSize, false)) return false;
        scratch = heap.data();
    }
    // The MD5 is that of the stored bytes, so it is checked before unscrambling, and unscrambling
    // has to precede decompression.
    if (!ReadArchiveTable(archive, scratch, position, storedSize, expectedMd5)) return false;
    UnscrambleTableWords(scratch, storedSize, key);
    // Goes in as the room in destination and comes out as the bytes written; a short result fails,
    // as the rest of the table would be unset.
    uint32_t produced = static_cast<uint32_t>(expectedSize);
    return System_QComp::Decompress(destination, &produced, scratch,
                                    static_cast<uint32_t>(storedSize)) &&
           produced == expectedSize;
}

bool LoadHashTable(ArchiveRecord* archive) {
    const ArchiveHeader& h = archive->header;
    const uint32_t count = h.hashTableCount;
    // The hash table is taken to reach up to the block table. With 1024 entries the plain size is
    // 16384, so a distance of 9000 means compressed. A block table lying in front makes the
    // difference wrap to a huge size, which DecompressArchiveTable refuses.
    const uint64_t storedSize = h.BlockTablePosition() - h.HashTablePosition();
    const uint64_t plainSize = 16 * uint64_t{count};
    if (!archive->hashTable.Allocate(count, false, "Trovik::HashTable")) return false;
    if (!DecompressArchiveTable(archive, archive->hashTable.data(), plainSize,
                                h.HashTablePosition(), storedSize, kHashTableKey, h.hashTableMd5)) {
        archive->hashTable.Reset();
        return false;
    }
    if (storedSize != plainSize) archive->tablesCompressed = 1;
    const uint32_t blocks = archive->BlockCount();
    for (ArchiveHashEntry& entry : archive->hashTable) {
        entry.flags = 0;
        if (entry.blockIndex != kHashEntryEmpty && entry.blockIndex >= blocks) {
            archive->hashTable.Reset();
            return false;
        }
    }
    return true;
}

bool LoadBlockTable(ArchiveRecord* archive) {
    const ArchiveHeader& h = archive->header;
    const uint32_t count = h.blockTableCount;
    // The block table reaches to the extended table if there is one, else to the archive's end.
    // With 64 entries, a start at 0x8000 and an end at 0x8400 make 1024 bytes, which is the plain
    // size.
    const uint64_t end = h.hiBlockTablePosition ? h.hiBlockTablePosition : h.archiveSize64;
    const uint64_t position = h.BlockTablePosition();
    if (end < position) return false;
    MemoryArray<StoredBlockEntry> stored;
    if (!stored.Allocate(count, false) ||
        !DecompressArchiveTable(archive, stored.data(), 16 * uint64_t{count}, position,
                                end - position, kBlockTableKey, h.blockTableMd5))
        return false;
    if (end - position != 16 * uint64_t{count}) archive->tablesCompressed = 1;
    if (!archive->blockTable.Allocate(count, true, "Trovik::BlockTable")) return false;
    for (uint32_t i = 0; i < count; ++i) {
        ArchiveBlockEntry& entry = archive->blockTable[i];
        entry.dataPosition = stored[i].dataPosition;
        entry.storedSize = stored[i].storedSize;
        entry.fileSize = stored[i].fileSize;
        entry.flags = stored[i].flags;
    }
    return true;
}

bool LoadBitPackedTable(ArchiveRecord* archive, uint64_t position, uint64_t storedSize,
                        uint32_t key, uint32_t signature, const uint8_t* expectedMd5,
                        ByteArray* data, bool* compressed) {
    data->Reset();
    // The lower limit also keeps payload below from wrapping around.
    if (storedSize < kBitPackedPrefixSize || storedSize > UINT32_MAX) return false;
    ByteArray stored;
    if (!stored.Allocate(storedSize, false) ||
        !ReadArchiveTable(archive, stored.data(), position, storedSize, expectedMd5))
        return false;
    // The prefix is not scrambled: word 0 is the signature and word 2 the size of the plain data.
    // A payload of 1000 is plain when that size is 1000 and compressed when it is 4000.
    uint32_t prefix[3];
    std::memcpy(prefix, stored.data(), sizeof prefix);
    if (prefix[0] != signature) return false;
    const uint64_t payload = storedSize - kBitPackedPrefixSize;
    UnscrambleTableWords(stored.data() + kBitPackedPrefixSize, payload, key);
    const uint32_t dataSize = prefix[2];
    *compressed = dataSize != payload;
    if (!*compressed) {
        if (!data->Allocate(dataSize, false)) return false;
        if (dataSize) std::memcpy(data->data(), stored.data() + kBitPackedPrefixSize, dataSize);
        return true;
    }
    uint32_t produced = dataSize;
    if (payload == 0 || !data->Allocate(dataSize, false) ||
        !System_QComp::Decompress(data->data(), &produced, stored.data() + kBitPackedPrefixSize,
                                  static_cast<uint32_t>(payload)) ||
        produced != dataSize) {
        data->Reset();
        return false;
    }
    return true;
}

// The one slot left is empty, so a probe stops at once. Because tablesLoaded is set here as well,
// InitializeTables returns true on later calls without trying again; a caller that needs real
// tables has to test for empty ones, as MakeArchiveWritable does.
void ResetTables(ArchiveRecord* archive) {
    archive->blockTable.Reset();
    archive->betTable.reset();
    archive->hetTable.reset();
    archive->header.blockTableCount = 0;
    archive->header.hashTableCount = 1;
    if (archive->hashTable.Allocate(1, false)) {
        archive->hashTable[0] = ArchiveHashEntry{0, 0, 0, 0, 0, kHashEntryEmpty};
    } else {
        archive->header.hashTableCount = 0;
    }
    archive->attributeArrays = 0;
    archive->tablesLoaded = 1;
}

bool InitializeTables(ArchiveRecord* archive) {
    if (archive->tablesLoaded) return true;
    CriticalSectionLock hold(&archive->lock);
    // Tested again under the lock, since another thread may have loaded the tables while this one
    // waited.
    if (archive->tablesLoaded) return true;

    if (archive->IsView()) {
        // A view uses its parent's tables; the reference keeps the parent alive during the load.
        ArchivePtr parent = GetArchiveRef(archive->parent);
        if (!parent) return false;
        const bool ok = InitializeTables(parent.get());
        archive->tablesLoaded = parent->tablesLoaded.load();
        return ok;
    }
    // A nested call while "(attributes)" or "(listfile)" is read.
    if (!archive->hashTable.empty() || archive->betTable) return true;
    if (!archive->storage) return false;

    const char* name = archive->name;
    if (archive->HashCount() == 0 || archive->BlockCount() == 0) {
        PrintDiagnosticF("Unable to read archive hash/block table: \"%s\"\n", name);
        ResetTables(archive);
        return false;
    }
    const bool checkLocality = archive->flags & kOpenCheckLocality;
    const ArchiveHeader& h = archive->header;
    const bool readOnly = !(archive->flags & kOpenWritable);
    // The write path changes hashTable and blockTable in place, so an archive open for writing has
    // to keep the classic form.
    const bool bitPacked = (archive->flags & kOpenBitPacked) && readOnly;

    bool loaded = false;
    if (bitPacked && h.version > 1) {
        const BitPackedRoute route = LoadBitPackedRoute(archive, checkLocality);
        if (route == BitPackedRoute::kNotLocal) {
            // Not a damaged table: its bytes are not here yet, and neither may the classic ones be.
            ResetTables(archive);
            AddArchiveError(kErrorNotLocal, "InitializeTables - not local");
            return false;
        }
        loaded = route == BitPackedRoute::kLoaded;
        if (!loaded) {
            archive->betTable.reset();
            archive->hetTable.reset();
        }
    }
    if (!loaded) {
        if (checkLocality &&
            (!IsLocal(archive, h.HashTablePosition(),
                      h.BlockTablePosition() - h.HashTablePosition()) ||
             !IsLocal(archive, h.BlockTablePosition(), h.blockTableStoredSize) ||
             (h.hiBlockTablePosition &&
              !IsLocal(archive, h.hiBlockTablePosition, 2 * uint64_t{h.blockTableCount})))) {
            ResetTables(archive);
            AddArchiveError(kErrorNotLocal, "InitializeTables - not local");
            return false;
        }
        if (!LoadHashTable(archive)) {
            PrintDiagnosticF("Unable to read archive hash table: \"%s\"\n", name);
            ResetTables(archive);
            return false;
        }
        if (!LoadBlockTable(archive)) {
            PrintDiagnosticF("Unable to read archive block table: \"%s\"\n", name);
            ResetTables(archive);
            return false;
        }
        if (h.hiBlockTablePosition && !LoadHiBlockTable(archive)) {
            PrintDiagnosticF("Unable to read extended block table: \"%s\"\n", name);
            ResetTables(archive);
            return false;
        }
        if (bitPacked) {
            auto bet = std::make_unique<BitPackedBlockTable>();
            if (bet->Build(archive->blockTable.data(), archive->BlockCount(), 56)) {
                archive->betTable = std::move(bet);
                // From here GetBlockEntry answers from betTable, and the classic blocks are freed
                // at the end of this scope. The hash table is dropped only if the list file covers
                // it; otherwise classic hashing and bit-packed blocks work together.
                MemoryArray<ArchiveBlockEntry> classic = std::move(archive->blockTable);
                if (BuildHashTableFromListFile(archive)) archive->hashTable.Reset();
            }
        }
    }
    AllocateKeptAttributeArrays(archive);

    // Unreadable attributes are reported but do not fail the load.
    if (!GetTrovikSettings().skipAttributes && !ReadAttributeFile(archive, checkLocality))
        PrintDiagnosticF("Unable to read extra attributes: \"%s\"\n", name);
    // Set last, because the first test in this function runs without the lock: another thread must
    // not see the flag while tables are half built.
    archive->tablesLoaded = 1;
    return true;
}

bool GetBlockEntry(const ArchiveRecord& archive, uint32_t index, ArchiveBlockEntry* out) {
    // After a conversion blockTable is empty, so the bit-packed table has to be asked first.
    if (archive.betTable) return archive.betTable->GetEntry(index, out);
    if (index >= archive.blockTable.size()) return false;
    *out = archive.blockTable[index];
    return true;
}

}  // namespace Zelvarn::Trovik
