/*
 * Walks the names below a base path one per call, from an archive's name table, from a copy of
 * that table sorted by block index, or from a folder on disk. The open function at the end turns a
 * view into its parent plus a longer path, picks the walker by storage and flags, and hands it out
 * only once Begin has succeeded. The archive walkers hold the list file from Begin until
 * destruction. They derive folders from the member names and remember the ones already reported,
 * while the disk walker keeps queues of files and folders still to visit.
 */
#include "trovik/enumerator.h"

#include <algorithm>
#include <cstring>

#include "core/file/file.h"
#include "core/string/compare.h"
#include "core/string/path.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_lookup.h"
#include "trovik/list_file.h"
#include "trovik/trovik_error.h"

namespace Zelvarn::Trovik {
namespace {

// Gives the form in which reported_ holds folders: "Halvane\" becomes "Halvane".
std::string WithoutTrailingSeparator(const std::string& path) {
    return !path.empty() && path.back() == '\\' ? path.substr(0, path.size() - 1) : path;
}

}  // namespace

Enumerator::Enumerator(ArchiveHandle archive, const char* path, uint32_t flags)
    : archive_(GetArchiveRef(archive)), flags_(flags) {
    // Virtual, but called from a constructor: this class's own version runs, whatever a derived
    // class overrides.
    SetBasePath(path);
}

Enumerator::~Enumerator() = default;

bool Enumerator::SetDirectoryFilter(const char*) {
    return false;
}

void Enumerator::SetBasePath(const char* path) {
    basePath_.clear();
    // Stops at 1022 characters, which leaves room for the separator added below and a terminator
    // within kEnumeratorPathSize.
    for (const char* p = path ? path : ""; *p && basePath_.size() < kEnumeratorPathSize - 2; ++p)
        basePath_ += *p == '/' ? '\\' : *p;
    if (!basePath_.empty() && basePath_.back() != '\\') basePath_ += '\\';
}

int Enumerator::Write(const std::string& name, char* buffer, uint32_t size, int result) const {
    // Cuts by length without comparing, so the caller must pass a name at or below the base path:
    // with base "Halvane\", "Halvane\x\b.dll" becomes "x\b.dll". The minimum keeps a shorter name
    // in range and yields an empty string for it.
    const size_t skip = std::min(basePath_.size(), name.size());
    const size_t length = name.size() - skip;
    if (length >= size) return kEnumNameTooLong;
    std::memcpy(buffer, name.data() + skip, length);
    buffer[length] = '\0';
    return result;
}

// ---------------------------------------------------------------------------------------

bool OnDiskEnumerator::Scan(const std::string& folder, bool subfoldersFirst) {
    // The callback captures nothing, so the folder and both result lists reach it through the
    // context pointer.
    struct Context {
        const std::string* folder;
        std::vector<std::string> files;
        std::vector<std::string> folders;
    } context{&folder, {}, {}};
    const bool ok = File::ForEachFile(
        folder.c_str(), &context,
        [](const File::DirectoryEntry* entry) {
            auto* c = static_cast<Context*>(entry->context);
            std::string path = *c->folder;
            if (!path.empty() && path.back() != '\\') path += '\\';
            path += entry->name;
            (entry->isFolder ? c->folders : c->files).push_back(std::move(path));
            return true;
        },
        false);
    // Entries gathered before a failure are dropped with the context; both queues stay as they
    // were.
    if (!ok) return false;
    files_.insert(files_.end(), context.files.begin(), context.files.end());
    // Putting subfolders in front finishes one tree before its siblings: with x and z queued,
    // scanning x leaves x\y ahead of z.
    if (subfoldersFirst)
        folders_.insert(folders_.begin(), context.folders.begin(), context.folders.end());
    else
        folders_.insert(folders_.end(), context.folders.begin(), context.folders.end());
    return true;
}

bool OnDiskEnumerator::Begin() {
    if (!File::IsDirectory(basePath_.c_str())) return false;
    return Scan(basePath_, false);
}

// Drains the files first, then takes one folder. That folder is scanned before it is reported, so
// the files queued by the scan are its own and come out right after it.
int OnDiskEnumerator::Next(char* buffer, uint32_t size) {
    for (;;) {
        while (!files_.empty()) {
            const std::string file = std::move(files_.front());
            files_.pop_front();
            if (!(flags_ & kEnumFiles)) continue;
            const int result = Write(file, buffer, size, kEnumFile);
            if (result == kEnumNameTooLong) {
                // With both queues empty, later calls answer kEnumEnd.
                files_.clear();
                folders_.clear();
            }
            return result;
        }
        if (folders_.empty()) return kEnumEnd;
        const std::string folder = std::move(folders_.front());
        folders_.pop_front();
        // A folder that can't be listed adds no entries but is still reported when folders are
        // wanted.
        if (flags_ & kEnumRecursive) Scan(folder, true);
        if (flags_ & kEnumFolders) {
            const int result = Write(folder, buffer, size, kEnumFolder);
            if (result == kEnumNameTooLong) {
                files_.clear();
                folders_.clear();
            }
            return result;
        }
    }
}

// ---------------------------------------------------------------------------------------

TVKEnumerator::TVKEnumerator(ArchiveHandle archive, const char* path, uint32_t flags)
    : Enumerator(archive, path, flags), reported_(8) {
    reported_.max_load_factor(4.0f);
    // Counting the base folder as reported gives its direct children a reported parent. An empty
    // base path stores the empty string, which FirstUnreportedFolder looks for at the top level.
    reported_.insert(WithoutTrailingSeparator(basePath_));
}

TVKEnumerator::~TVKEnumerator() {
    if (acquired_ && archive_) ReleaseListFile(archive_.get());
}

bool TVKEnumerator::Begin() {
    if (!archive_) return false;
    CriticalSectionLock hold(&archive_->lock);
    begun_ = AcquireListFile(archive_.get());
    // Set whatever the acquisition answered, so the destructor releases after a failed Begin too.
    acquired_ = true;
    position_ = 0;
    return begun_;
}

// Expects a trailing separator, since the last character is dropped whatever it is: "Halvane\"
// becomes "Halvane". The walk restarts with that folder as the sole reported one, but names are
// still matched against basePath_.
bool TVKEnumerator::SetDirectoryFilter(const char* path) {
    reported_.clear();
    std::string folder = path ? path : "";
    if (!folder.empty()) folder.pop_back();
    reported_.insert(folder);
    position_ = 0;
    return true;
}

size_t TVKEnumerator::Count() const {
    // Zero without an archive keeps Next from reaching NameAt and BlockAt, which use archive_
    // unchecked.
    return archive_ ? archive_->nameTable.size() : 0;
}

const std::string& TVKEnumerator::NameAt(size_t index) const {
    return archive_->nameTable[index].name;
}

uint32_t TVKEnumerator::BlockAt(size_t index) const {
    return archive_->nameTable[index].blockIndex;
}

// Climbs from the deepest folder towards the top and answers the one just below the first reported
// ancestor. With only the empty string reported, "a\b\c.txt" gives "a", then "a\b" on the next
// call, then an empty string.
std::string TVKEnumerator::FirstUnreportedFolder(const std::string& name) {
    std::string deeper;
    size_t end = name.rfind('\\');
    bool first = true;
    while (end != std::string::npos && end > 0) {
        const std::string prefix = name.substr(0, end);
        if (reported_.count(prefix)) {
            // The entry's own folder was reported already: nothing new on this path.
            if (first) return std::string();
            // Recording the answer is what takes the next call for the same name one level deeper.
            reported_.insert(deeper);
            return deeper;
        }
        deeper = prefix;
        first = false;
        end = name.rfind('\\', end - 1);
    }
    // At the empty prefix.
    if (!deeper.empty() && reported_.count(std::string())) {
        reported_.insert(deeper);
        return deeper;
    }
    return std::string();
}

int TVKEnumerator::Next(char* buffer, uint32_t size) {
    // position_ stays on an entry while it still has folders to report. Under flags 0x7 and base
    // "Halvane", the entry "Halvane\x\b.dll" yields the folder "x" on one call and its file on the
    // next.
    for (; position_ < Count(); ++position_) {
        if (BlockAt(position_) == kSpecialBlockIndex) continue;
        // Stored names may use either separator; the enumerator reports them with '\\'.
        std::string name = NameAt(position_);
        std::replace(name.begin(), name.end(), '/', '\\');
        // The length test comes first because a shorter name can't lie below the base path, and
        // substr below needs at least that many characters.
        if (name.size() < basePath_.size() ||
            !String::EqualNoCaseN(name.c_str(), basePath_.c_str(), basePath_.size()))
            continue;
        const std::string relative = name.substr(basePath_.size());
        const bool nested = relative.find('\\') != std::string::npos;
        if (flags_ & kEnumFolders) {
            const std::string folder = FirstUnreportedFolder(name);
            if (!folder.empty()) {
                const size_t skip = std::min(basePath_.size(), folder.size());
                // A separator left after the base path means the folder lies more than one level
                // down: "x\y" is deep, "x" is not.
                const bool deep = folder.find('\\', skip) != std::string::npos;
                if (Write(folder, buffer, size, kEnumFolder) == kEnumNameTooLong) {
                    // Moves to the end so that a later call can't resume the walk.
                    position_ = Count();
                    return kEnumNameTooLong;
                }
                // The same entry comes again, so folders come before their own entries.
                if ((flags_ & kEnumRecursive) || !deep) return kEnumFolder;
                // A deep folder means the entry's file is nested as well, so a walk without
                // recursion has no further use for this entry.
                continue;
            }
        }
        if (!(flags_ & (kEnumFiles | kEnumMarked))) continue;
        if (nested && !(flags_ & kEnumRecursive)) continue;
        // Looks up the full name, not the relative one. The answer matters only for telling delete
        // markers apart; any other result counts as a file.
        const int lookup = GetFileBlockEntry(archive_->handle, name.c_str(), nullptr, LookupFlags(),
                                             nullptr, nullptr, nullptr, nullptr, -1);
        int result = kEnumFile;
        if (lookup == kLookupDeleteMarker) {
            if (!(flags_ & kEnumMarked)) continue;
            result = kEnumMarkedMember;
        } else if (!(flags_ & kEnumFiles)) {
            continue;
        }
        result = Write(name, buffer, size, result);
        // Steps past the entry before returning, since the return skips the loop's own increment.
        ++position_;
        if (result == kEnumNameTooLong) position_ = Count();
        return result;
    }
    // The open function discards an enumerator whose Begin failed, so the second code is for code
    // that drives the class directly.
    return begun_ ? kEnumEnd : kEnumEndAfterFailedBegin;
}

bool TVKEnumeratorBlockOrder::Begin() {
    if (!TVKEnumerator::Begin()) return false;
    // The base Begin gave up its lock on returning, so it is taken again while the names are
    // copied.
    CriticalSectionLock hold(&archive_->lock);
    pairs_.clear();
    for (const NameTableEntry& entry : archive_->nameTable) {
        if (entry.blockIndex != kSpecialBlockIndex)
            pairs_.emplace_back(entry.blockIndex, entry.name);
    }
    // Stable, so names sharing a block index keep their name table order.
    std::stable_sort(pairs_.begin(), pairs_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return true;
}

// ---------------------------------------------------------------------------------------

bool QFileOpenArchiveEnumerator(ArchiveHandle handle, const char* path, uint32_t flags,
                                Enumerator** out) {
    if (!out) return false;
    *out = nullptr;
    ArchivePtr archive = GetArchiveRef(handle);
    if (!archive) return false;
    char joined[kEnumeratorPathSize];
    // Puts the folder prefix in front of the path; a result that doesn't fit fails the open.
    if (!String::JoinPath(joined, sizeof joined, archive->folderPrefix.c_str(), path ? path : ""))
        return false;
    if (archive->IsView()) {
        // The parent's handle is read before the reference is dropped. A view on "Halvane" opened
        // with an empty path thus enumerates "Halvane" in the parent.
        const ArchiveHandle parent = archive->parent;
        archive.Reset();
        return QFileOpenArchiveEnumerator(parent, joined, flags, out);
    }
    // Recursion or marked members alone are not enough: 0x1, 0x8 and 0x9 are all refused.
    if (!(flags & (kEnumFiles | kEnumFolders))) {
        SetArchiveErrorCode(kErrorInvalidParameter);
        AddArchiveError(kErrorInvalidParameter,
                        "QFileOpenArchiveEnumerator- QFILE_ERROR_INVALID_PARAMETER");
        return false;
    }
    std::unique_ptr<Enumerator> enumerator;
    if (archive->HasStorage()) {
        if (flags & kEnumBlockOrder)
            enumerator = std::make_unique<TVKEnumeratorBlockOrder>(handle, joined, flags);
        else
            enumerator = std::make_unique<TVKEnumerator>(handle, joined, flags);
    } else {
        enumerator = std::make_unique<OnDiskEnumerator>(handle, joined, flags);
    }
    // On failure the unique_ptr destroys the enumerator and the caller's pointer stays null. On
    // success ownership passes to the caller, who ends it with QFileCloseArchiveEnumerator.
    if (!enumerator->Begin()) return false;
    *out = enumerator.release();
    return true;
}

bool QFileCloseArchiveEnumerator(Enumerator* enumerator) {
    // Deleting null does nothing, so closing a null enumerator also answers true.
    delete enumerator;
    return true;
}

}  // namespace Zelvarn::Trovik
