/*
 * Opens, reads, writes and closes files by name, be they members of an archive or loose files. An
 * open resolves the name to a block index or a path, creates a FileObject whose unit mask selects
 * its I/O stack, and wraps it in the HQFILERecord that callers hold. Reads and writes start at the
 * object's position and advance it on success; a failed read may be repaired and retried. An
 * opened record has to end in QFileCloseFile, and a loaded buffer in QFileUnloadFile.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/memory/memory.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_lookup.h"
#include "trovik/archive_write.h"
#include "trovik/io_handler.h"
#include "trovik/member_open.h"
#include "trovik/member_unit.h"
#include "trovik/qfile.h"
#include "trovik/repair_on_demand.h"

namespace Zelvarn::Trovik {
namespace {

using System_Trovik::FileObject;
using System_Trovik::FileRef;
using System_Trovik::IoRequest;
using System_Trovik::IOStackManager;

// Milliseconds to wait after each failed retry, one entry per retry; a read that keeps failing can
// sleep 2800 ms in total.
constexpr uint32_t kRepairRetryDelays[] = {100, 200, 500, 1000, 1000};

void DefaultSleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Both hooks are atomic because they can be exchanged while other threads are reading.
std::atomic<SleepFunction> g_sleep{&DefaultSleep};
std::atomic<RepairFunction> g_repair{&RepairFileRange};

uint32_t MemberUnitMask(const ArchiveRecord& archive, const ArchiveBlockEntry& entry,
                        uint32_t flags, bool create) {
    uint32_t mask = System_Trovik::kUnitMember;
    if (flags & kFileLocked) mask |= System_Trovik::kUnitLock;
    // Hashing matters only to archives that keep a CRC32 or MD5 per member.
    const bool hashing = archive.attributeKinds & (kAttributeCrc32 | kAttributeMd5);
    // A new member is hashed unless it is written raw. An existing one is hashed only when opened
    // for writing, and gets the patch header unit instead of the patch unit.
    if (create) {
        if (hashing && !(flags & kFileRaw)) mask |= System_Trovik::kUnitHash;
        if (entry.flags & kFilePatch) mask |= System_Trovik::kUnitPatch;
        return mask;
    }
    if ((flags & kFileWriteMember) && hashing) mask |= System_Trovik::kUnitHash;
    if (entry.flags & kFilePatchMask) mask |= System_Trovik::kUnitPatchHeader;
    return mask;
}

}  // namespace

// Takes over the caller's reference. The record's FileRef holds one of its own, and the passed one
// is released even when the record cannot be allocated, so the object does not leak.
HQFILERecord* WrapFileObject(FileObject* object) {
    if (!object) return nullptr;
    auto* record = new (std::nothrow) HQFILERecord;
    if (record) record->file = FileRef(object);
    FileObject::Release(object);
    return record;
}

// Builds the object for a block entry and runs the open through its stack. Returns it with one
// reference that belongs to the caller, or null.
FileObject* OpenArchiveMember(ArchivePtr archive, const char* name, uint32_t blockIndex,
                              const ArchiveBlockEntry& entry, uint32_t flags, ArchiveHandle passed,
                              bool create) {
    if (!archive) return nullptr;
    // Member writing changes the archive: it is made writable first.
    if (!create && (flags & kFileWriteMember) && !MakeArchiveWritable(archive.get()))
        return nullptr;
    FileObject* object = FileObject::Create(name, System_Trovik::MemberHandlerSpace(entry, flags),
                                            System_Trovik::MemberErrorHandlerSpace(flags));
    if (!object) return nullptr;
    FileRef file(object);
    const uint32_t mask = MemberUnitMask(*archive, entry, flags, create);
    object->unitMask = mask;
    object->openFlags = flags;
    // A member found in another archive than the one asked for records where it came from.
    if (passed && archive->handle != passed) object->sourceArchive = archive->handle;
    // Moved only now, because the mask and the handle comparison above still read archive.
    object->archive = std::move(archive);
    IoRequest request{};
    request.entry = &entry;
    request.name = name;
    request.blockIndex = blockIndex;
    request.flags = flags;
    if (!object->Open(IOStackManager::GetStack(mask), &request)) return nullptr;
    // The local FileRef drops its reference on return, so this one is for the caller. On the
    // failure path nothing is added and the object is released.
    object->AddRef();
    return object;
}

FileObject* OpenLooseFileObject(const char* path, uint32_t flags, uint32_t apiFlags) {
    FileObject* object = FileObject::Create(path, 0, 0);
    if (!object) return nullptr;
    FileRef file(object);
    uint32_t mask = System_Trovik::kUnitLooseFile;
    if (flags & kFileLocked) mask |= System_Trovik::kUnitLock;
    if (flags & kFileUnbuffered) mask |= System_Trovik::kUnitUnbuffered;
    // The block cache brings the write check unit along; neither is selected alone here.
    if (flags & kFileBlockCache)
        mask |= System_Trovik::kUnitBlockCache | System_Trovik::kUnitWriteCheck;
    object->unitMask = mask;
    object->openFlags = flags;
    IoRequest request{};
    request.name = path;
    request.flags = flags;
    request.apiFlags = apiFlags;
    if (!object->Open(IOStackManager::GetStack(mask), &request)) return nullptr;
    object->AddRef();
    return object;
}

namespace {

// kFileWrite chooses between two sets of bits, and the unbuffered bit is passed on unchanged. No
// flags give 5 | 4096 = 4101, kFileWrite alone gives 5 | 514 = 519.
uint32_t LooseApiFlags(uint32_t flags) {
    return ((flags & kFileLayerFlag) ? 13u : 5u) | ((flags & kFileWrite) ? 514u : 4096u) |
           (flags & kFileUnbuffered);
}

FileObject* ObjectOf(HQFILERecord* file) {
    return file ? file->file.get() : nullptr;
}

}  // namespace

// Returns 1 for an archive member, 2 for a loose file and 0 on failure, with *out null in that
// case. A non-negative *blockIndex together with a handle opens that block directly, and the name
// then serves only as label; otherwise the name is looked up.
int QFileOpenFileEx(ArchiveHandle handle, const char* name, const uint8_t* md5, uint32_t flags,
                    HQFILERecord** out, int64_t* blockIndex, int64_t expectedStoredSize) {
    if (out) *out = nullptr;
    if (!out) return 0;
    if (!name) name = "";
    ArchivePtr archive;
    ArchiveHandle holder = 0;
    uint32_t index = 0;
    char loosePath[kNameBufferSize];
    loosePath[0] = '\0';
    int result;
    if (blockIndex && *blockIndex >= 0 && handle) {
        archive = GetArchiveRef(handle);
        // For a view the index is checked against the parent's blocks, and the member is opened
        // from the parent.
        if (archive && archive->IsView()) archive = GetArchiveRef(archive->parent);
        index = static_cast<uint32_t>(*blockIndex);
        result = archive && *blockIndex < archive->BlockCount() ? kLookupMember : kLookupNone;
    } else {
        result = GetFileBlockEntry(handle, name, md5, flags, &holder, &archive, &index, loosePath,
                                   expectedStoredSize);
    }

    uint32_t code = kErrorFileNotFound;
    FileObject* object = nullptr;
    int answer = 0;
    if (result == kLookupMember) {
        ArchiveBlockEntry entry;
        if (!GetBlockEntry(*archive, index, &entry) || !(entry.flags & kFileExists)) {
            code = kErrorFileNotFound;
        } else if (!(entry.flags & kFileOpenableMask) && entry.storedSize != entry.fileSize) {
            // An entry with none of the openable flags must have equal sizes; 100 stored bytes for
            // a file of 300 are refused.
            code = kErrorFileInvalid;
        } else {
            object =
                OpenArchiveMember(std::move(archive), name, index, entry, flags, handle, false);
            // Set in advance for the case that object is null. The block index below is likewise
            // reported even if the open failed.
            code = kErrorFileInvalid;
            answer = 1;
            if (blockIndex) *blockIndex = index;
        }
    } else if (result == kLookupLooseInFolder || result == kLookupLooseFile) {
        object = OpenLooseFileObject(loosePath, flags, LooseApiFlags(flags));
        code = kErrorReadFailed;
        answer = 2;
    }
    if (object) {
        *out = WrapFileObject(object);
        if (*out) return answer;
    }
    // Also reached when wrapping failed. An empty name leaves no log entry.
    if (name[0]) AddArchiveError(code, "QFileOpenFileEx - %s", name);
    return 0;
}

int QFileOpenFile(ArchiveHandle handle, const char* name, uint32_t flags, HQFILERecord** out) {
    return QFileOpenFileEx(handle, name, nullptr, flags, out, nullptr, -1);
}

// Reads at the current position. After a failure the repair hook runs, and if it succeeds up to
// five more tries follow, with a sleep and another repair after each failed one. If no repair took
// place, there is a single plain retry, except in streaming mode.
bool QFileReadFile(HQFILERecord* file, void* buffer, uint32_t count, uint32_t* done) {
    if (done) *done = 0;
    FileObject* object = ObjectOf(file);
    if (!object) return false;
    const int64_t size = object->GetSize();
    const uint64_t position = object->position;
    // At or past the end the read succeeds with 0 bytes, but only if the caller can see that
    // through done. A negative size skips this test.
    if (size >= 0 && position >= static_cast<uint64_t>(size)) return done != nullptr;

    uint32_t read = count;
    bool ok = object->Read(buffer, position, &read);
    if (!ok) {
        const RepairFunction repair = g_repair.load();
        if (repair && !GetTrovikSettings().repairDisabled && repair(file)) {
            // The repair works on the record, so its object is fetched again after every repair.
            object = ObjectOf(file);
            for (uint32_t delay : kRepairRetryDelays) {
                // Read changes this to the number of bytes transferred, so each try has to start
                // from the full count.
                read = count;
                ok = object->Read(buffer, position, &read);
                if (ok) break;
                g_sleep.load()(delay);
                if (!repair(file)) break;
                object = ObjectOf(file);
            }
        } else if (!GetTrovikSettings().streaming) {
            read = count;
            ok = object->Read(buffer, position, &read);
        }
    }
    if (!ok) {
        if (object->archive)
            AddArchiveError(kErrorNone, "QFileReadFile - %s - %s", object->archive->name,
                            object->name());
        else
            AddArchiveError(kErrorNone, "QFileReadFile - %s", object->name());
        return false;
    }
    // A failed read returns above, so the caller can repeat it at the same position.
    object->position = position + read;
    if (done) *done = read;
    return true;
}

bool QFileWriteFile(HQFILERecord* file, const void* buffer, uint32_t count) {
    FileObject* object = ObjectOf(file);
    const uint64_t position = object ? object->position : 0;
    if (!object || !object->Write(buffer, position, count)) return false;
    object->position = position + count;
    return true;
}

void QFileSetFilePointer(HQFILERecord* file, int64_t position) {
    // Negative positions become 0. There is no upper limit; QFileReadFile deals with a position
    // past the end.
    if (FileObject* object = ObjectOf(file)) object->position = position < 0 ? 0 : position;
}

bool QFileCloseFile(HQFILERecord* file) {
    if (!file) return true;
    // The record is deleted even when this reports failure, so it must not be closed a second
    // time.
    const bool ok = file->file.Reset();
    delete file;
    return ok;
}

int QFileExists(ArchiveHandle handle, const char* name) {
    const int result = GetFileBlockEntry(handle, name, nullptr, kFileIncludeClosed, nullptr,
                                         nullptr, nullptr, nullptr, -1);
    // A delete marker means the name is gone, so it reads as not found; other results pass through
    // and still tell members from loose files.
    return result == kLookupDeleteMarker ? kLookupNone : result;
}

bool QFileIsDeleteMarker(ArchiveHandle handle, const char* name, uint32_t flags) {
    return GetFileBlockEntry(handle, name, nullptr, flags, nullptr, nullptr, nullptr, nullptr,
                             -1) == kLookupDeleteMarker;
}

bool QFileGetFileEntry(ArchiveHandle handle, const char* name, const uint8_t* md5, uint32_t flags,
                       ArchiveHandle* holder, ArchivePtr* holderArchive, ArchiveBlockEntry* entry) {
    ArchivePtr archive;
    ArchiveHandle found = 0;
    uint32_t index = 0;
    if (holder) *holder = 0;
    // Only members have a block entry, so a name that resolves to a loose file fails here.
    if (GetFileBlockEntry(handle, name, md5, flags, &found, &archive, &index, nullptr, -1) !=
            kLookupMember ||
        !GetBlockEntry(*archive, index, entry))
        return false;
    if (holder) *holder = found;
    if (holderArchive) *holderArchive = std::move(archive);
    return true;
}

// Loads a whole file into one allocated buffer, followed by extraZeros zero bytes that *size
// leaves out: a 10-byte file with extraZeros 1 gives 11 bytes and a size of 10.
bool QFileLoadFile(ArchiveHandle handle, const char* name, void** data, uint32_t* size,
                   uint32_t extraZeros, uint32_t flags) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!data) return false;
    HQFILERecord* file = nullptr;
    if (!QFileOpenFile(handle, name, flags, &file)) return false;
    const int64_t length = QFileGetFileSize(file);
    // The sum is formed in 64 bits, so padding that would exceed the 32-bit range is caught
    // instead of wrapping.
    if (length < 0 || static_cast<uint64_t>(length) + extraZeros > UINT32_MAX) {
        QFileCloseFile(file);
        return false;
    }
    const uint32_t bytes = static_cast<uint32_t>(length);
    void* buffer = Memory::Allocate(uint64_t{bytes} + extraZeros, 0, nullptr, "QFileLoadFile");
    uint32_t read = 0;
    // A short read counts as failure, so callers never get a partly filled buffer.
    const bool ok =
        buffer && (bytes == 0 || (QFileReadFile(file, buffer, bytes, &read) && read == bytes));
    QFileCloseFile(file);
    if (!ok) {
        Memory::Free(buffer);
        return false;
    }
    if (extraZeros) std::memset(static_cast<uint8_t*>(buffer) + bytes, 0, extraZeros);
    *data = buffer;
    if (size) *size = bytes;
    return true;
}

bool QFileUnloadFile(void* data) {
    Memory::Free(data);
    return true;
}

File::StreamRecord* QFileGetStream(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    return object ? object->streaming : nullptr;
}

File::StreamRecord* QFileGetArchiveStream(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    if (!object || !object->archive || !object->archive->storage) return nullptr;
    return object->archive->storage->streaming;
}

int64_t QFileGetFilePointer(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    return object ? static_cast<int64_t>(object->position) : -1;
}

int64_t QFileGetFileSize(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    return object ? object->GetSize() : -1;
}

uint64_t QFileGetCompressedSize(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    return object ? object->entry.storedSize : 0;
}

uint64_t QFileGetArchiveOffset(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    return object ? object->entry.dataPosition : 0;
}

const char* QFileGetFileName(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    return object ? object->name() : "";
}

ArchiveHandle QFileGetArchiveHandle(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    return object && object->archive ? object->archive->handle : 0;
}

ArchiveHandle QFileGetSourceArchiveHandle(HQFILERecord* file) {
    FileObject* object = ObjectOf(file);
    if (!object) return 0;
    // OpenArchiveMember sets this when the member was found in another archive than the one asked
    // for; otherwise the object's own archive is the answer.
    if (object->sourceArchive) return object->sourceArchive;
    return object->archive ? object->archive->handle : 0;
}

bool QFileGetPhysicalSpan(HQFILERecord* file, uint64_t* position, uint64_t* length) {
    FileObject* object = ObjectOf(file);
    return object && position && length && object->GetPhysicalSpan(position, length, false);
}

void SetReadRetrySleep(SleepFunction sleep) {
    // Null restores the default, because QFileReadFile calls the hook without testing it.
    g_sleep.store(sleep ? sleep : &DefaultSleep);
}

void SetRepairFileRange(RepairFunction repair) {
    // Null is allowed here and turns repair off, which leaves failed reads the single plain retry.
    g_repair.store(repair);
}

void TrovikShutdown() {}

}  // namespace Zelvarn::Trovik
