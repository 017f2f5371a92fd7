/*
 * Opens archives from a path, an open stream, a directory or a subfolder of another archive, then
 * names and closes them by handle. A directory path goes to OpenDirectoryAsArchive; other paths
 * are opened as files and passed to QFileOpenArchiveFromStream. A new record sits in an ArchivePtr
 * until the open succeeds and is then detached, which leaves the slot's first reference behind as
 * the open reference. QFileCloseArchive gives that reference back, so the record lives on while
 * others still hold one.
 */
#include <cstring>
#include <string>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/string/bounded.h"
#include "core/string/path.h"
#include "trovik/archive_handles.h"
#include "trovik/qfile.h"
#include "trovik/write_cache_backup.h"

namespace Zelvarn::Trovik {
namespace {

// Refuses a long path instead of cutting it off: 259 characters pass, 260 do not.
bool StoreName(ArchiveRecord* archive, const char* path) {
    if (String::Length(path) > kMaxNameLength) return false;
    String::Copy(sizeof archive->name, archive->name, path);
    return true;
}

// Gives the lower bound for FileLayerFailedWith: if the newest message has sequence 7 this is 8,
// so only later messages count. Without messages it is 0, which excludes nothing.
uint32_t NextMessageSequence() {
    const File::ThreadError* record = File::GetThreadError();
    return record && record->messages ? record->messages->sequence + 1 : 0;
}

// Whether a message of the file layer with the given code was added since `since`.
bool FileLayerFailedWith(uint32_t code, uint32_t since) {
    const File::ThreadError* record = File::GetThreadError();
    for (const File::ErrorMessage* m = record ? record->messages : nullptr; m; m = m->next) {
        // The list runs from newest to oldest, so the first older message ends the search.
        if (m->sequence < since) break;
        if (m->category == File::kFileErrorCategory && m->code == code) return true;
    }
    return false;
}

// A new archive record in a handle slot, the slot's first reference being the open reference;
// empty, with the error code set, when every slot is taken (the caller adds its message).
ArchivePtr NewOpenArchive(uint32_t priority) {
    auto* archive = new ArchiveRecord;
    archive->priority = priority;
    archive->sequence = GetTrovikGlobals().nextSequence.fetch_add(1);
    // Priority and sequence must be set by now, because the handle is built from them.
    if (!AllocateArchiveHandle(archive)) {
        delete archive;
        SetArchiveErrorCode(kErrorOutOfHandles);
        return ArchivePtr();
    }
    return ArchivePtr::Adopt(archive);
}

// Returns true when the open must stop: 0xFFFF passes, 0x10000 is refused. AllocateArchiveHandle
// would give such a record handle 0, which GetArchivePtr rejects.
bool RefusePriority(const char* function, uint32_t priority, const char* path) {
    if (priority <= 0xFFFF) return false;
    AddArchiveError(kErrorInvalidParameter, "%s - Invalid Priority %u - %s", function, priority,
                    path ? path : "");
    return true;
}

}  // namespace

bool QFileOpenArchive(const char* path, uint32_t priority, uint32_t flags, ArchiveHandle* out) {
    if (out) *out = 0;
    if (!path || !out) return false;
    char full[kNameBufferSize];
    bool built;
    // The base folder is only a fallback: a relative path that exists as given is used unchanged.
    if (File::GetKind(path) == File::kKindMissing && !File::IsAbsolutePath(path)) {
        TrovikGlobals& globals = GetTrovikGlobals();
        CriticalSectionLock hold(&globals.globalsLock);
        built = String::JoinPath(full, sizeof full, globals.settings.baseFolder, path);
    } else {
        built = String::Length(path) <= kMaxNameLength;
        if (built) String::Copy(sizeof full, full, path);
    }
    if (!built) {
        AddArchiveError(kErrorFileNotFound, "QFileOpenArchive - QFILE_ERROR_FILE_NOT_FOUND - %s",
                        path);
        return false;
    }
    if (File::IsDirectory(full)) return OpenDirectoryAsArchive(full, priority, flags, out);
    if (RefusePriority("QFileOpenArchive", priority, full)) return false;

    RestoreWriteCacheBackup(full);
    uint32_t fileFlags = kFileLooseFirst | kFileLooseOnly;
    if (flags & kOpenWritable) fileFlags |= kFileWrite;
    if (flags & kOpenFileLayer) fileFlags |= kFileLayerFlag;
    // Taken before the open, so that file errors already recorded on this thread do not decide the
    // error code below.
    const uint32_t since = NextMessageSequence();
    HQFILERecord* storage = nullptr;
    if (QFileOpenFileEx(0, full, nullptr, fileFlags, &storage, nullptr, -1) == 0) {
        if (FileLayerFailedWith(File::kErrorOpen, since))
            AddArchiveError(kErrorOpenFailed, "QFileOpenArchive - Open Failed - %s", full);
        else
            AddArchiveError(kErrorFileNotFound,
                            "QFileOpenArchive - QFILE_ERROR_FILE_NOT_FOUND - %s", full);
        return false;
    }
    const bool ok = QFileOpenArchiveFromStream(storage, full, priority, flags, out);
    // The archive keeps the stream's file, not the stream record, so the stream is closed on
    // success as well.
    QFileCloseFile(storage);
    return ok;
}

bool QFileOpenArchiveFromStream(HQFILERecord* stream, const char* path, uint32_t priority,
                                uint32_t flags, ArchiveHandle* out) {
    if (out) *out = 0;
    if (!out || !stream || !stream->file) return false;
    if (!path) path = "";
    if (RefusePriority("QFileOpenArchive", priority, path)) return false;
    ArchivePtr open = NewOpenArchive(priority);
    if (!open) {
        AddArchiveError(kErrorOutOfHandles, "QFileOpenArchive - Out of Archive Handles - %s", path);
        return false;
    }
    ArchiveRecord* archive = open.get();
    archive->flags = flags;
    if (!StoreName(archive, path)) {
        AddArchiveError(kErrorInvalidParameter, "QFileOpenArchive - Path Too Long - %s", path);
        return false;
    }
    archive->storage = stream->file;
    archive->base = 0;
    archive->archiveEnd = 0;
    ArchiveHandle handle = 0;
    // The handle goes to a local first, so that *out stays 0 on failure.
    if (!System_QFile::s_OpenArchive(archive, flags, &handle)) return false;
    archive->openCount.fetch_add(1);
    *out = handle;
    open.Detach();
    return true;
}

// Makes a record without storage; its folderPrefix gets a closing separator but its name does not.
bool OpenDirectoryAsArchive(const char* path, uint32_t priority, uint32_t flags,
                            ArchiveHandle* out) {
    if (out) *out = 0;
    if (!out || !path) return false;
    if (RefusePriority("QFileOpenArchive", priority, path)) return false;
    ArchivePtr open = NewOpenArchive(priority);
    if (!open) {
        AddArchiveError(kErrorOutOfHandles, "QFileOpenArchive - Out of Archive Handles - %s", path);
        return false;
    }
    ArchiveRecord* archive = open.get();
    archive->flags = flags;
    archive->folderPrefix = path;
    if (archive->folderPrefix.empty() || !String::IsSeparator(archive->folderPrefix.back()))
        archive->folderPrefix += '\\';
    if (!StoreName(archive, path)) {
        AddArchiveError(kErrorInvalidParameter, "QFileOpenArchive - Path Too Long - %s", path);
        return false;
    }
    archive->tablesLoaded = 1;
    archive->openCount.fetch_add(1);
    *out = archive->handle;
    open.Detach();
    return true;
}

// A subfolder of a directory archive is opened as an archive of its own. A view of a view is made
// on the root archive instead, so a view's parent is never itself a view: prefix "a\" with
// subfolder "b" becomes "a\b\" on the root.
bool QFileOpenArchiveView(ArchiveHandle handle, const char* subfolder, uint32_t priority,
                          ArchiveHandle* out) {
    if (out) *out = 0;
    if (!out) return false;
    if (!subfolder) subfolder = "";
    ArchivePtr parent = GetArchiveRef(handle);
    if (!parent) return false;
    if (!parent->HasStorage() && !parent->IsView()) {
        char path[kNameBufferSize];
        if (!String::JoinPath(path, sizeof path, parent->folderPrefix.c_str(), subfolder))
            return false;
        return QFileOpenArchive(path, priority, parent->flags, out);
    }
    while (String::IsSeparator(*subfolder)) ++subfolder;
    if (parent->IsView()) {
        const std::string joined = parent->folderPrefix + subfolder;
        const ArchiveHandle root = parent->parent;
        // The prefix and root handle are copied out first, because dropping this reference may
        // destroy the view and with it the view's hold on the root. The recursive call looks the
        // root up again.
        parent.Reset();
        return QFileOpenArchiveView(root, joined.c_str(), priority, out);
    }
    if (RefusePriority("QFileOpenArchiveView", priority, parent->name)) return false;
    ArchivePtr open = NewOpenArchive(priority);
    if (!open) {
        AddArchiveError(kErrorOutOfHandles,
                        "QFileOpenArchiveView - Out of Archive Handles - %s / %s", parent->name,
                        subfolder);
        return false;
    }
    ArchiveRecord* view = open.get();
    view->storage = parent->storage;
    view->flags = parent->flags;
    std::memcpy(view->name, parent->name, sizeof view->name);
    view->folderPrefix = subfolder;
    if (!view->folderPrefix.empty() && !String::IsSeparator(view->folderPrefix.back()))
        view->folderPrefix += '\\';
    // The separator counts too: 258 characters plus the added one still fit. view->parent is not
    // set yet, so destroying the view here does not release the parent a second time.
    if (view->folderPrefix.size() > kMaxNameLength) return false;
    // The view's reference on its parent is released with the view.
    view->parent = parent->handle;
    parent.Detach();
    view->openCount.fetch_add(1);
    *out = view->handle;
    open.Detach();
    return true;
}

bool QFileCloseArchive(ArchiveHandle handle) {
    ArchiveRecord* archive = GetArchivePtr(handle, true);
    if (!archive) return false;
    // Only the first close gets past this mark, so the open reference is given back once; a
    // repeated close returns just the reference it took itself.
    if (!MarkArchiveClosed(archive)) {
        AddArchiveError(kErrorInvalidHandle, "QFileCloseArchive - Stale Archive Handle - %s",
                        archive->name);
        SetArchiveErrorCode(kErrorInvalidHandle);
        ReleaseArchive(archive);
        return false;
    }
    archive->openCount.fetch_sub(1);
    bool ok = ReleaseArchive(archive);
    // One release is for the lookup above and one for the open reference. The call stands before
    // "&& ok" so that it runs even if the first release failed.
    ok = ReleaseArchive(archive) && ok;
    return ok;
}

// The buffer must hold kNameBufferSize (260) characters; a bad handle leaves an empty string in
// it. A view reports its parent's name.
bool QFileGetArchiveName(char* out, ArchiveHandle handle) {
    if (!out) return false;
    out[0] = '\0';
    ArchivePtr archive = GetArchiveRef(handle);
    if (!archive) return false;
    String::Copy(kNameBufferSize, out, archive->name);
    return true;
}

}  // namespace Zelvarn::Trovik
