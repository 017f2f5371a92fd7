/*
 * Creates and deletes members in an archive, or loose files where the archive has no storage. The
 * first change goes through MakeArchiveWritable, which saves a backup, zeroes the start of the
 * header on disk and prepares the space bookkeeping; after that the hash, block and name tables
 * are edited in memory. A creation removes an old member of that name if allowed, reserves space,
 * adds an entry that has no data yet and opens a file object for it. These functions take
 * archive->lock and call each other while holding it, so the lock has to be re-entrant.
 */
#include "trovik/archive_write.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/directories.h"
#include "core/file/file.h"
#include "core/string/bounded.h"
#include "core/string/compare.h"
#include "trovik/diagnostics.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_lookup.h"
#include "trovik/archive_space.h"
#include "trovik/archive_tables.h"
#include "trovik/file_object.h"
#include "trovik/list_file.h"
#include "trovik/member_name.h"
#include "trovik/member_open.h"
#include "trovik/qfile.h"
#include "trovik/trovik_error.h"
#include "trovik/trovik_globals.h"
#include "trovik/write_back.h"
#include "trovik/write_cache_backup.h"

namespace Zelvarn::Trovik {
namespace {

constexpr const char* kRemovedSpecials[] = {kAttributesName, kSignatureName, kListFileName};
// Flags that stay with the new file object; the rest describe the member.
constexpr uint32_t kObjectFlags = kFileRaw | kFileLocked | kFileWrite;
constexpr uint32_t kLooseReplaceFlags = 1031;  // read, write, share read, truncate
constexpr uint32_t kLooseCreateFlags = 3079;   // the same, and only a new file

bool HasLineBreak(const char* name) {
    return std::strpbrk(name, "\r\n") != nullptr;
}

// Has to match the key that GrowHashTableLocked puts together from a table entry: nameHashA in the
// low 32 bits, nameHashB in the high ones.
uint64_t NameKey(const char* name) {
    return HashArchiveNamePair(name);
}

// A table entry does not hold its slot hash, so the home of each live entry in the new table is
// computed from its name, and the list of names must be complete for that. The caller holds
// archive->lock. A failure leaves the old table in place.
bool GrowHashTableLocked(ArchiveRecord* archive, uint32_t newSize) {
    // Slots are found by masking, so the size must be a power of two: 0x10000 passes, 0x18000 does
    // not.
    if (newSize == 0 || (newSize & (newSize - 1))) return false;
    const bool complete = AcquireListFile(archive);
    bool ok = complete;
    MemoryArray<ArchiveHashEntry> table;
    if (ok) ok = table.Allocate(newSize, false, "Trovik::HashTable");
    if (ok) {
        for (ArchiveHashEntry& slot : table)
            slot = ArchiveHashEntry{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0, kHashEntryEmpty};
        std::vector<std::pair<uint64_t, const std::string*>> names;
        names.reserve(archive->nameTable.size());
        for (const NameTableEntry& entry : archive->nameTable)
            names.emplace_back(NameKey(entry.name.c_str()), &entry.name);
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const ArchiveHashEntry& old : archive->hashTable) {
            if (old.blockIndex >= kHashEntryDeleted) continue;
            const uint64_t key = uint64_t{old.nameHashA} | uint64_t{old.nameHashB} << 32;
            const auto found =
                std::lower_bound(names.begin(), names.end(), key,
                                 [](const auto& entry, uint64_t k) { return entry.first < k; });
            // A live entry without a known name cannot be given a new home, so the whole growth is
            // given up.
            if (found == names.end() || found->first != key) {
                ok = false;
                break;
            }
            const uint32_t home =
                HashArchiveName(found->second->c_str(), kHashTableSlot) & (newSize - 1);
            uint32_t slot = home;
            while (table[slot].blockIndex != kHashEntryEmpty) {
                slot = (slot + 1) & (newSize - 1);
                if (slot == home) break;
            }
            if (table[slot].blockIndex != kHashEntryEmpty) {
                ok = false;
                break;
            }
            ArchiveHashEntry entry = old;
            entry.flags = 0;
            table[slot] = entry;
        }
    }
    if (ok) {
        archive->hashTable = std::move(table);
        archive->header.hashTableCount = newSize;
    }
    ReleaseListFile(archive);
    return ok;
}

// A member name as the archive stores it: below a view's or folder archive's prefix.
bool FullName(const ArchiveRecord* archive, const char* name, std::string* full) {
    *full = archive->folderPrefix + name;
    return full->size() <= kMaxNameLength;
}

HQFILERecord* CreateLooseFile(const char* path, uint32_t flags) {
    if (!File::EnsureParentDirectory(path)) return nullptr;
    const uint32_t apiFlags = (flags & kCreateReplace) ? kLooseReplaceFlags : kLooseCreateFlags;
    return WrapFileObject(OpenLooseFileObject(path, flags & kFileLocked, apiFlags));
}

// A loose file for the creation: an absolute path as given, a relative one below the base
// folder, never with ".." or control characters.
HQFILERecord* CreateLooseFileForName(const char* name, uint32_t flags) {
    const bool absolute = File::IsAbsolutePath(name);
    if (!IsSafeMemberName(absolute ? name + 1 : name)) return nullptr;
    char path[kNameBufferSize];
    if (absolute) {
        if (String::Length(name) > kMaxNameLength) return nullptr;
        String::Copy(sizeof path, path, name);
    } else if (!BuildLoosePath(name, false, path)) {
        return nullptr;
    }
    return CreateLooseFile(path, flags);
}

}  // namespace

// Copies the member's own entry over the one in the table. The lock is needed because
// AddHashTableEntry may resize blockTable on another thread.
bool StoreBlockEntry(System_Trovik::FileObject* member) {
    ArchiveRecord* archive = member->archive.get();
    if (!archive) return false;
    CriticalSectionLock hold(&archive->lock);
    if (member->blockIndex >= archive->blockTable.size()) return false;
    archive->blockTable[member->blockIndex] = member->entry;
    return true;
}

uint32_t GetHashTableSizeForWrite(const ArchiveRecord* archive) {
    const uint64_t n = archive->blockTable.size();
    if (n >= 0x8000 && n <= 0xFFFF) return 0x10000;
    // Looks for the smallest power of two from 4 up that is at least n * 4 / 3: 100 blocks give
    // 133 and so 256 slots. The range above is fixed instead: 60000 blocks get 65536 slots, not
    // 131072.
    uint64_t size = 4;
    while (size < n * 4 / 3) size *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(size, 0x80000000u));
}

bool GrowHashTable(ArchiveRecord* archive, uint32_t newSize) {
    CriticalSectionLock hold(&archive->lock);
    return GrowHashTableLocked(archive, newSize);
}

// Takes the first empty or deleted slot from home on and does not look for an older entry of the
// same name, which QFileCreateFile removes beforehand. A full table is grown once and searched
// again.
bool AddHashTableEntry(ArchiveRecord* archive, const char* name, const ArchiveBlockEntry& entry,
                       uint32_t blockIndex) {
    CriticalSectionLock hold(&archive->lock);
    if (blockIndex != archive->blockTable.size()) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint64_t count = archive->hashTable.size();
        if (count) {
            const uint64_t home = HashArchiveName(name, kHashTableSlot) & (count - 1);
            uint64_t slot = home;
            do {
                ArchiveHashEntry& e = archive->hashTable[slot];
                if (e.blockIndex == kHashEntryEmpty || e.blockIndex == kHashEntryDeleted) {
                    // Resizing comes before the slot is written, so a failed allocation leaves no
                    // hash entry that points past the block table.
                    if (!archive->blockTable.Resize(blockIndex + uint64_t{1})) return false;
                    archive->blockTable[blockIndex] = entry;
                    archive->header.blockTableCount = blockIndex + 1;
                    e = ArchiveHashEntry{HashArchiveName(name, kHashNameA),
                                         HashArchiveName(name, kHashNameB),
                                         archive->lookupLocale,
                                         archive->lookupPlatform,
                                         0,
                                         blockIndex};
                    return true;
                }
                slot = slot + 1 == count ? 0 : slot + 1;
            } while (slot != home);
        }
        if (attempt == 0) {
            // Up to 32768 slots the table jumps to 65536; from there it doubles, so 65536 becomes
            // 131072.
            const uint64_t grown = count > 0x8000 ? 2 * count : 0x10000;
            if (grown > 0xFFFFF)
                PrintDiagnostic(
                    "QFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
            if (grown > 0x80000000u || !GrowHashTableLocked(archive, static_cast<uint32_t>(grown)))
                break;
        }
    }
    PrintDiagnostic("QFileCreateFile: unable to insert an entry into the hash table!\n");
    return false;
}

bool DeleteHashEntry(ArchiveRecord* archive, const char* name) {
    CriticalSectionLock hold(&archive->lock);
    const int64_t found = FindHashEntry(archive, name, true);
    if (found < 0) return false;
    const uint64_t count = archive->hashTable.size();
    ArchiveHashEntry& slot = archive->hashTable[found];
    const uint32_t block = slot.blockIndex;
    const uint64_t key = NameKey(name);
    std::vector<NameTableEntry>& names = archive->nameTable;
    for (size_t i = 0; i < names.size(); ++i) {
        if ((names[i].blockIndex == block || names[i].blockIndex == kSpecialBlockIndex) &&
            NameKey(names[i].name.c_str()) == key) {
            std::swap(names[i], names.back());
            names.pop_back();
            break;
        }
    }
    const uint64_t next = (static_cast<uint64_t>(found) + 1) % count;
    // An empty slot ends a probe. If the next slot is not empty, this one must stay a marker, or
    // members stored behind it on the same chain would no longer be found.
    slot.blockIndex = archive->hashTable[next].blockIndex == kHashEntryEmpty ? kHashEntryEmpty
                                                                             : kHashEntryDeleted;
    if (block >= archive->blockTable.size()) return true;
    ArchiveBlockEntry& entry = archive->blockTable[block];
    if (entry.dataPosition != kUnplaced) {
        // Space at the end is given back at once: without trailers, 300 bytes at 5000 with the end
        // at 5300 bring the end back to 5000. The sizes are then zeroed so that the same bytes are
        // not also filed as a free extent. TrimEnd takes space.lock itself, so it has to run
        // before the lock below.
        TrimEnd(archive, entry.dataPosition, entry.storedSize, 0, false);
        std::lock_guard<std::mutex> space(archive->space.lock);
        if (entry.dataPosition == archive->space.endOfData) {
            entry.storedSize = 0;
            entry.fileSize = 0;
        }
    }
    // The entry itself stays, since removing it would shift the indexes of later blocks. A member
    // not at the end keeps its position and storedSize, from which BuildFreeList makes an extent.
    entry.flags &= ~kFileExists;
    return true;
}

// The steps run once, and deleteHook marks them as done. An archive without storage needs none of
// them; for a view the callers here pass its parent.
bool MakeArchiveWritable(ArchiveRecord* archive) {
    if (!(archive->flags & kOpenWritable)) return false;
    if (!archive->HasStorage() || archive->deleteHook) return true;
    CriticalSectionLock hold(&archive->lock);
    if (archive->deleteHook) return true;
    if (archive->IsView()) return false;
    // After an earlier failed load InitializeTables returns true, and the empty block table left
    // by ResetTables is what stops the change here.
    if (!InitializeTables(archive) || archive->blockTable.empty() || archive->hashTable.empty())
        return false;
    uint64_t tail = 0;
    // Without a backup a failed write-back would lose the archive: nothing is changed then.
    if (!SaveWriteCacheBackup(archive, &tail)) return false;
    const uint8_t zero[4] = {};
    if (!archive->storage->Write(zero, 0, sizeof zero)) {
        DeleteWriteCacheBackup(archive->name);
        return false;
    }
    InitEndOfData(archive, archive->header.headerSize);
    {
        std::lock_guard<std::mutex> space(archive->space.lock);
        // floor counts from the header, so base is taken off. It must be set before the deletions
        // below, whose TrimEnd calls could otherwise move the end into bytes that the backup
        // lacks.
        archive->space.floor = tail - archive->base;
    }
    // The names have to be in memory before "(listfile)" itself is deleted, since a later growth
    // of the hash table depends on them.
    AcquireListFile(archive);
    for (const char* special : kRemovedSpecials) DeleteHashEntry(archive, special);
    // Set after the other steps, because the first test of deleteHook above runs without the lock.
    archive->deleteHook = &WriteArchiveChanges;
    ReportWriteBackStep(WriteBackStep::kMagicZeroed);
    return true;
}

bool QFileCreateFile(const char* name, ArchiveHandle handle, uint32_t size, uint32_t flags,
                     HQFILERecord** out) {
    if (out) *out = nullptr;
    if (!name || !out || HasLineBreak(name)) return false;
    if (flags & kCreateLooseFile) return (*out = CreateLooseFileForName(name, flags)) != nullptr;

    ArchiveLock lock(handle, true);
    if (!lock) return false;
    // Declared ahead of the lock on the parent, so that lock is released before the reference is
    // dropped.
    ArchivePtr parent;
    ArchiveRecord* archive = lock.get();
    std::string full;
    // The prefix comes from the view, so the full name is built before archive is switched to the
    // parent.
    if (!IsSafeMemberName(name) || !FullName(archive, name, &full)) return false;
    if (!archive->HasStorage() && !archive->IsView()) {
        *out = CreateLooseFile(full.c_str(), flags);
        return *out != nullptr;
    }
    if (archive->IsView()) {
        parent = GetArchiveRef(archive->parent);
        if (!parent) return false;
        archive = parent.get();
    }
    CriticalSectionLock hold(&archive->lock);

    const uint32_t objectFlags = flags & kObjectFlags;
    uint32_t memberFlags = flags & ~(kObjectFlags | kCreateReplace | kCreateLooseFile);
    if (!MakeArchiveWritable(archive)) return false;
    if (FindHashEntry(archive, full.c_str(), false) >= 0) {
        // The old member goes before Reserve, so bytes it gives back at the end count as free in
        // the estimate.
        if (!(flags & kCreateReplace) || !DeleteHashEntry(archive, full.c_str())) return false;
    }
    if (!Reserve(archive, size)) return false;

    // A member that is empty or not compressed loses the single-unit flag, and one compressed by
    // sectors gets checksums. The order matters: a request for 0 bytes with kFileSingleUnit and
    // kFileCompress ends up with checksums.
    if (size == 0 || !(memberFlags & kFileCompressMask)) memberFlags &= ~kFileSingleUnit;
    if ((memberFlags & (kFileSingleUnit | kFileCompress)) == kFileCompress)
        memberFlags |= kFileSectorChecksums;
    ArchiveBlockEntry entry{};
    // The data has no place yet: kUnplaced keeps the block out of the free list, and kFileExists
    // stays off.
    entry.dataPosition = kUnplaced;
    entry.fileSize = size;
    entry.flags = memberFlags & ~kFileExists;
    const uint32_t index = static_cast<uint32_t>(archive->blockTable.size());
    if (!AddHashTableEntry(archive, full.c_str(), entry, index)) return false;
    // A later growth of the hash table needs this name and would fail at the new entry without it.
    archive->nameTable.push_back({full, index});

    System_Trovik::FileObject* object =
        OpenArchiveMember(ArchivePtr::Share(archive), full.c_str(), index, entry,
                          objectFlags | kFileWrite, archive->handle, true);
    *out = WrapFileObject(object);
    if (!*out) {
        AddArchiveError(kErrorFileInvalid, "QFileCreateFile - QFILE_ERROR_FILE_INVALID");
        return false;
    }
    return true;
}

// Gives 0 on failure, 1 for an archive member and 2 for a loose file.
int QFileDeleteFile(ArchiveHandle handle, const char* name) {
    if (!handle || !name) return 0;
    ArchiveLock lock(handle, true);
    if (!lock) return 0;
    ArchiveRecord* archive = lock.get();
    std::string full;
    if (!FullName(archive, name, &full)) return 0;
    if (!archive->HasStorage() && !archive->IsView()) {
        if (!IsSafeMemberName(name) || !File::IsRegularFile(full.c_str())) {
            AddArchiveError(kErrorFileNotFound, "QFileDeleteFile - %s", name);
            return 0;
        }
        File::OpParams params{};
        params.opcode = File::kOpDelete;
        params.path = full.c_str();
        if (File::DispatchFromTop(&params)) return 2;
        AddArchiveError(kErrorReadFailed, "QFileDeleteFile - %s", name);
        return 0;
    }
    ArchivePtr parent;
    if (archive->IsView()) {
        parent = GetArchiveRef(archive->parent);
        if (!parent) return 0;
        archive = parent.get();
    }
    CriticalSectionLock hold(&archive->lock);
    // With kOpenDeletesAllowed, an archive that cannot be made writable can still lose the member
    // from its tables in memory.
    if (!MakeArchiveWritable(archive) && !(archive->flags & kOpenDeletesAllowed)) {
        AddArchiveError(kErrorReadFailed, "QFileDeleteFile - %s", name);
        return 0;
    }
    // Needed for that case, as MakeArchiveWritable returns before it loads the tables of a
    // read-only archive.
    InitializeTables(archive);
    if (!DeleteHashEntry(archive, full.c_str())) {
        AddArchiveError(kErrorFileNotFound, "QFileDeleteFile - %s", name);
        return 0;
    }
    return 1;
}

}  // namespace Zelvarn::Trovik
