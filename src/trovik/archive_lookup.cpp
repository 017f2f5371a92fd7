/*
 * Turns a name into a place to read from: a loose file on disk, a file below a folder archive, or
 * a block in an archive's tables. GetFileBlockEntry tries loose paths first when asked, then
 * passes one archive, or each listed one in descending handle order, to LookupInArchive until
 * something other than kLookupNone comes back. Classic hash tables are probed by FindHashEntry,
 * and bit-packed ones serve archives without a classic table. The holding archive is returned with
 * a reference, so it outlives the locks taken on the way.
 */
#include "trovik/archive_lookup.h"

#include <cstring>
#include <string>

#include "core/file/file.h"
#include "core/string/bounded.h"
#include "core/string/path.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_tables.h"
#include "trovik/bit_packed_tables.h"
#include "trovik/trovik_error.h"
#include "trovik/trovik_globals.h"

namespace Zelvarn::Trovik {
namespace {

// The archive's folder prefix and a name, in a fixed buffer.
class FullName {
  public:
    FullName(const std::string& prefix, const char* name) {
        const size_t length = std::strlen(name);
        // When the joined name does not fit, the buffer stays unset, so fits() must be checked
        // before c_str() is used.
        fits_ = prefix.size() + length <= kMaxNameLength;
        if (!fits_) return;
        std::memcpy(text_, prefix.data(), prefix.size());
        // The extra byte copies the name's terminator, which also ends the joined text.
        std::memcpy(text_ + prefix.size(), name, length + 1);
    }
    bool fits() const { return fits_; }
    const char* c_str() const { return text_; }

  private:
    char text_[kNameBufferSize];
    bool fits_;
};

// The holder stays empty for a plain loose file. For a view it is the parent, whose tables the
// block index belongs to.
struct LookupOutput {
    ArchivePtr holder;
    uint32_t blockIndex = 0;
};

// A null or all-zero digest means the caller sets no MD5 condition.
bool IsZeroMd5(const uint8_t* md5) {
    if (!md5) return true;
    for (int i = 0; i < 16; ++i) {
        if (md5[i]) return false;
    }
    return true;
}

// Names from archives may become paths below a folder: no rooted names, drive colons, ".."
// components or control characters.
bool IsSafeRelativeName(const char* name) {
    if (String::IsSeparator(name[0])) return false;
    const char* component = name;
    // The terminator is handled like a separator, so the last component is checked too: "a\.." is
    // refused at its end. A component such as "..a" passes, since it is three characters long.
    for (const char* p = name;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0' || String::IsSeparator(*p)) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if (c == '\0') return true;
            component = p + 1;
        } else if (c < 0x20 || c == ':') {
            return false;
        }
    }
}

// With a null out this is just a length check; a path that is too long leaves out untouched.
bool CopyPath(char* out, const char* path) {
    if (String::Length(path) > kMaxNameLength) return false;
    if (out) String::Copy(kNameBufferSize, out, path);
    return true;
}

bool LooseFileExists(const char* path) {
    return File::IsRegularFile(path);
}

// Searches one archive. Each condition that fails returns kLookupNone, which lets a search over
// several archives go on to the next one.
int LookupInArchive(ArchiveRecord* archive, const char* name, const uint8_t* md5,
                    int64_t expectedStoredSize, uint32_t flags, char* loosePath,
                    LookupOutput* out) {
    if (!(flags & kFileIncludeClosed) && archive->openCount.load() <= 0) return kLookupNone;
    FullName full(archive->folderPrefix, name);
    if (!full.fits()) return kLookupNone;

    // Neither storage nor view means a folder on disk. The check is made on the caller's name, not
    // the joined one, because the folder prefix itself may be a rooted path.
    if (!archive->HasStorage() && !archive->IsView()) {
        if (!IsSafeRelativeName(name) || !LooseFileExists(full.c_str())) return kLookupNone;
        if (!CopyPath(loosePath, full.c_str())) return kLookupNone;
        out->holder = ArchivePtr::Share(archive);
        return kLookupLooseInFolder;
    }
    // The caller has already tried the bare name as a loose file; this tries it with the archive's
    // prefix in front. No holder is set, as the result belongs to no archive.
    if (!archive->folderPrefix.empty() && (flags & kFileLooseFirst)) {
        char path[kNameBufferSize];
        if (BuildLoosePath(full.c_str(), false, path) && LooseFileExists(path) &&
            CopyPath(loosePath, path))
            return kLookupLooseFile;
    }

    // Declared before the lock below so that it is destroyed after it: the parent's lock is
    // released while the reference still keeps the parent alive.
    ArchivePtr parent;
    ArchiveRecord* tables = archive;
    if (archive->IsView()) {
        parent = GetArchiveRef(archive->parent);
        if (!parent) return kLookupNone;
        tables = parent.get();
    }
    InitializeTables(tables);
    // Held until return, so the slot, the block entry and the shared reference all come from one
    // state of the tables.
    CriticalSectionLock hold(&tables->lock);

    uint32_t block;
    // The bit-packed table is used only when there is no classic hash table. That path applies no
    // locale or platform.
    if (tables->hetTable && tables->hashTable.empty()) {
        if (!tables->betTable) return kLookupNone;
        block =
            tables->hetTable->Lookup(tables->hetTable->NameKey(full.c_str()), *tables->betTable);
        if (block == kBitPackedNotFound) return kLookupNone;
    } else {
        // For a view, tables is the parent, so the parent's lookup locale and platform apply, not
        // the view's.
        const int64_t slot = FindHashEntry(tables, full.c_str(), true);
        if (slot < 0) return kLookupNone;
        block = tables->hashTable[slot].blockIndex;
    }
    ArchiveBlockEntry entry;
    if (!GetBlockEntry(*tables, block, &entry)) return kLookupNone;
    if (!IsZeroMd5(md5) && std::memcmp(md5, entry.md5, 16) != 0) return kLookupNone;
    if (!(entry.flags & kFileExists)) return kLookupNone;
    // A negative expected size accepts any entry.
    if (expectedStoredSize >= 0 && entry.storedSize != static_cast<uint64_t>(expectedStoredSize))
        return kLookupNone;
    out->holder = ArchivePtr::Share(tables);
    out->blockIndex = block;
    // A delete marker is a result of its own, not kLookupNone, so it ends a search over all
    // archives and hides the same name in lower ones.
    return (entry.flags & kFileDeleteMarker) ? kLookupDeleteMarker : kLookupMember;
}

}  // namespace

bool BuildLoosePath(const char* name, bool baseNameOnly, char* out) {
    out[0] = '\0';
    // In base name mode the folders are dropped, so "deep\loose.txt" becomes "loose.txt" below the
    // base folder. That includes absolute names, which are otherwise used as they are.
    const char* tail = baseNameOnly ? String::FindFileName(name) : name;
    if (!baseNameOnly && File::IsAbsolutePath(name)) return CopyPath(out, name);
    TrovikGlobals& globals = GetTrovikGlobals();
    // Keeps the base folder from changing under this lock while the path is joined.
    CriticalSectionLock hold(&globals.globalsLock);
    return String::JoinPath(out, kNameBufferSize, globals.settings.baseFolder, tail);
}

// Linear probing from the name's home slot. An exact locale and platform match returns at once,
// while a neutral one is remembered and the probe goes on, since an exact entry may follow.
int64_t FindHashEntry(ArchiveRecord* archive, const char* name, bool fallback) {
    InitializeTables(archive);
    const uint64_t count = archive->hashTable.size();
    if (count == 0) return -1;
    const NameHashes hashes = HashArchiveNameForLookup(name);
    // The mask works as a modulo only when the table size is a power of two: with 16 slots, hash
    // 0x1234 starts at slot 4.
    const uint64_t start = hashes.slot & (count - 1);
    if (archive->hashTable[start].blockIndex == kHashEntryEmpty) return -1;
    const uint32_t hashA = hashes.a;
    const uint32_t hashB = hashes.b;
    const uint16_t locale = archive->lookupLocale;
    const uint8_t platform = archive->lookupPlatform;
    int64_t remembered = -1;
    uint64_t slot = start;
    do {
        const ArchiveHashEntry& entry = archive->hashTable[slot];
        // An empty slot ends the chain, but a deleted one does not, because entries placed beyond
        // it must stay reachable.
        if (entry.blockIndex == kHashEntryEmpty) break;
        if (entry.blockIndex != kHashEntryDeleted && entry.nameHashA == hashA &&
            entry.nameHashB == hashB) {
            if (entry.locale == locale && entry.platform == platform)
                return static_cast<int64_t>(slot);
            // Each part must be neutral or equal to the wanted one, so an entry of another locale
            // is not taken even when it is the only one. A later candidate replaces an earlier
            // one.
            if (fallback && (entry.locale == 0 || entry.locale == locale) &&
                (entry.platform == 0 || entry.platform == platform))
                remembered = static_cast<int64_t>(slot);
        }
        // Wraps at the end of the table. The loop stops back at the start, so a table with no
        // empty slot still ends after one round.
        slot = slot + 1 == count ? 0 : slot + 1;
    } while (slot != start);
    return remembered;
}

int GetFileBlockEntry(ArchiveHandle handle, const char* name, const uint8_t* md5, uint32_t flags,
                      ArchiveHandle* outHandle, ArchivePtr* outArchive, uint32_t* outBlockIndex,
                      char* loosePath, int64_t expectedStoredSize) {
    // These outputs are cleared up front and stay so on failure. The block index is not cleared;
    // it is written only for a member.
    if (outHandle) *outHandle = 0;
    if (outArchive) outArchive->Reset();
    if (loosePath) loosePath[0] = '\0';
    if (!name) name = "";
    ArchiveLock lock(handle);
    // An empty lock is normal for handle 0 but means a stale handle otherwise.
    if (handle && !lock) {
        AddArchiveError(kErrorNone, "%s - Null archive handle", "GetFileBlockEntry");
        return kLookupNone;
    }
    // A writable archive stays locked for the whole lookup; the lock's destructor releases it on
    // every return.
    if (lock && (lock->flags & kOpenWritable)) lock.Lock();

    if (flags & (kFileLooseFirst | kFileLooseBaseName)) {
        char path[kNameBufferSize];
        // With both flags the full relative path is tried first and the base name second; with
        // kFileLooseBaseName alone, only the base name.
        const bool baseNameOnly = !(flags & kFileLooseFirst);
        if (BuildLoosePath(name, baseNameOnly, path) && LooseFileExists(path)) {
            CopyPath(loosePath, path);
            return kLookupLooseFile;
        }
        if ((flags & kFileLooseFirst) && (flags & kFileLooseBaseName) &&
            BuildLoosePath(name, true, path) && LooseFileExists(path)) {
            CopyPath(loosePath, path);
            return kLookupLooseFile;
        }
    }
    if (flags & kFileLooseOnly) return kLookupNone;

    LookupOutput output;
    int result = kLookupNone;
    if (handle == 0 || (flags & kFileAfterArchive)) {
        ArchiveHandle handles[kHandleSlotCount];
        const uint32_t count = ListArchiveHandles(handles);
        for (uint32_t i = 0; i < count && result == kLookupNone; ++i) {
            // Descending order: the archives after the given one hold smaller handles.
            if ((flags & kFileAfterArchive) && handle && handles[i] >= handle) continue;
            // The list is a snapshot, so an archive may be gone by now. A null reference is
            // skipped and the search goes on.
            ArchivePtr archive = GetArchiveRef(handles[i]);
            if (archive)
                result = LookupInArchive(archive.get(), name, md5, expectedStoredSize, flags,
                                         loosePath, &output);
        }
    } else {
        result =
            LookupInArchive(lock.get(), name, md5, expectedStoredSize, flags, loosePath, &output);
    }
    if (result == kLookupMember || result == kLookupLooseInFolder ||
        result == kLookupDeleteMarker) {
        // Taken from the holder, so a hit through a view reports the parent's handle. It must be
        // read before the holder is moved out below.
        if (outHandle) *outHandle = output.holder->handle;
        if (result == kLookupMember && outBlockIndex) *outBlockIndex = output.blockIndex;
        if (outArchive) *outArchive = std::move(output.holder);
    }
    return result;
}

}  // namespace Zelvarn::Trovik
