/*
 * Finds the archive header inside a storage object and fills the archive record from it. The
 * search starts at archive->base, slides a 4096-byte window over the storage and tries one
 * position after another. A user-data record sends it elsewhere, and a position with nothing
 * usable moves it one step ahead. An accepted header ends the search or, when the last archive is
 * wanted, is remembered while the search goes on. The caller's handle is written on success alone.
 */
#include <algorithm>
#include <cstring>

#include "core/error/thread_error.h"
#include "core/hash/md5.h"
#include "trovik/archive_header.h"
#include "trovik/archive_tables.h"
#include "trovik/qfile.h"
#include "trovik/repair_log.h"
#include "trovik/repair_on_demand.h"
#include "trovik/streaming_seam.h"

namespace System_QFile {

using namespace Zelvarn::Trovik;

namespace {

constexpr uint32_t kWindowSize = 4096;
constexpr uint32_t kMinimumWindow = 44;
// A chain of user-data records longer than this is no archive.
constexpr uint32_t kMaxUserDataRedirects = 16;
constexpr uint32_t kHttpErrorCategory = 21;

// Stops at the first message whose sequence is below newerThan, so it relies on the list running
// from newest to oldest. A message numbered exactly newerThan still counts.
bool HasMessageOfCategory(uint32_t category, uint32_t newerThan, bool anyAge) {
    const Zelvarn::File::ThreadError* record = Zelvarn::File::GetThreadError();
    for (const Zelvarn::File::ErrorMessage* m = record ? record->messages : nullptr; m;
         m = m->next) {
        if (!anyAge && m->sequence < newerThan) break;
        if (m->category == category) return true;
    }
    return false;
}

// Marks a point in time for HasMessageOfCategory: if the newest message is 7 this gives 8, so just
// the messages added afterwards match. An empty list gives 0, which lets everything through.
uint32_t NextMessageSequence() {
    const Zelvarn::File::ThreadError* record = Zelvarn::File::GetThreadError();
    return record && record->messages ? record->messages->sequence + 1 : 0;
}

// Integer division drops the remainder: for a step of 512, 700 becomes 1211 / 512 * 512 = 1024,
// and 1024 stays as it is. The step must not be zero.
uint64_t RoundUp(uint64_t value, uint64_t step) {
    return (value + step - 1) / step * step;
}

struct Window {
    ByteArray bytes;
    uint64_t position = 0;
    uint32_t count = 0;
    bool valid = false;

    // With 4096 bytes read at 0, a 208-byte request at 3888 still fits and one at 3889 does not.
    // At does no check of its own, so this has to be asked first.
    bool Holds(uint64_t from, uint64_t length) const {
        return valid && from >= position && from + length <= position + count;
    }
    const uint8_t* At(uint64_t from) const { return bytes.data() + (from - position); }
};

}  // namespace

bool s_OpenArchive(ArchiveRecord* archive, uint32_t flags, ArchiveHandle* out) {
    System_Trovik::FileObject* storage = archive->storage.get();
    // A record without storage gets -1 and leaves through the same error as a failed size query,
    // before storage is dereferenced.
    const int64_t sizeAnswer = storage ? storage->GetSize() : -1;
    const char* name = archive->name;
    if (sizeAnswer < 0) {
        AddArchiveError(kErrorNotArchive, "OpenArchive - QFILE_ERROR_NOT_ARCHIVE - %s", name);
        return false;
    }
    const uint64_t storageSize = static_cast<uint64_t>(sizeAnswer);
    Window window;
    if (!window.bytes.Allocate(kWindowSize, false)) return false;
    uint64_t position = archive->base;
    bool searchLast = flags & kOpenSearchLast;
    const bool checkLocality = flags & kOpenCheckLocality;
    bool haveAccepted = false;
    uint64_t lastAccepted = 0;
    uint32_t redirects = 0;
    bool repairTried = false;
    const bool repairAllowed = !GetTrovikSettings().repairDisabled && !checkLocality;
    const uint32_t firstMessage = NextMessageSequence();

    for (;;) {
        // The candidate is always taken whole from bytes read at or before it.
        const uint64_t wanted =
            position < storageSize ? std::min<uint64_t>(kHeaderSizeV3, storageSize - position) : 0;
        // Near the end less than a full header may be left, but 44 bytes are still asked for. With
        // fewer than that remaining this test fails, and the read below finds that the search is
        // over.
        if (!window.Holds(position, std::max<uint64_t>(wanted, kMinimumWindow))) {
            if (checkLocality && IsRangeLocal(storage->streaming, position, kWindowSize) != 1) {
                AddArchiveError(kErrorNotLocal, "OpenArchive - not local");
                return false;
            }
            uint32_t count = kWindowSize;
            // The buffer is about to be overwritten, so the window stays invalid until enough
            // bytes are known to be in it.
            window.valid = false;
            if (!storage->Read(window.bytes.data(), position, &count)) {
                // Messages older than this open are ignored, so an earlier HTTP failure on the
                // thread is not blamed for this read. Other read failures count as zero bytes and
                // are handled like the end of the storage.
                if (HasMessageOfCategory(kHttpErrorCategory, firstMessage, false)) {
                    AddArchiveError(kErrorNotLocal, "OpenArchive - HTTP error - %s", name);
                    return false;
                }
                count = 0;
            }
            window.position = position;
            window.count = count;
            if (count >= kMinimumWindow && position + kMinimumWindow <= storageSize) {
                window.valid = true;
            } else if (searchLast && haveAccepted) {
                // The search ran off the end, so it returns to the last header it accepted. With
                // searchLast cleared, that header now completes the open.
                position = lastAccepted;
                searchLast = false;
                continue;
            } else {
                AddArchiveError(kErrorNotArchive, "OpenArchive - QFILE_ERROR_NOT_ARCHIVE - %s",
                                name);
                return false;
            }
        }

        uint32_t signature;
        std::memcpy(&signature, window.At(position), 4);
        bool header = false;
        if (signature == kUserDataSignature) {
            UserDataHeader user;
            std::memcpy(&user, window.At(position), sizeof user);
            // An offset inside the record itself would find it again.
            if (user.headerOffset >= kUserDataHeaderSize && ++redirects <= kMaxUserDataRedirects) {
                archive->userDataPosition = position + kUserDataHeaderSize;
                archive->userDataSize = user.userDataSize;
                position += user.headerOffset;
                continue;
            }
        } else if (signature == kArchiveSignature) {
            ArchiveHeader candidate{};
            // The window may end before the structure does; the missing tail stays zero from the
            // initialiser.
            const uint64_t available = window.position + window.count - position;
            std::memcpy(&candidate, window.At(position),
                        std::min<uint64_t>(sizeof candidate, available));
            header = true;
            if (candidate.version > 2 && candidate.headerSize >= kHeaderSizeV3) {
                uint8_t digest[16];
                Zelvarn::MD5(digest, &candidate, kHeaderHashedBytes);
                // A header cut short cannot be verified, so it is treated like a wrong digest.
                if (available < kHeaderSizeV3 ||
                    std::memcmp(digest, candidate.headerMd5, 16) != 0) {
                    AddArchiveError(kErrorNotArchive,
                                    "%s - Failed to validate archive header hash - %s",
                                    "System_QFile::s_OpenArchive", name);
                    header = repairAllowed &&
                             HandleTVKHeaderV3Error(
                                 storage, window.bytes.data(), window.position, window.count,
                                 static_cast<uint32_t>(position - window.position));
                    if (header) std::memcpy(&candidate, window.At(position), sizeof candidate);
                }
            }
            // Validation may rewrite the copy: a version 2 header comes out as version 1 with
            // later fields rebuilt. Storing the header and reading archiveSize64 therefore have to
            // come after it.
            if (header && ValidateArchiveHeader(&candidate, storageSize)) {
                archive->header = candidate;
                haveAccepted = true;
                lastAccepted = position;
                if (searchLast) {
                    // Past this archive, and never back onto the same header.
                    position =
                        std::max(RoundUp(position + candidate.archiveSize64, kHeaderSearchStep),
                                 position + kHeaderSearchStep);
                    continue;
                }
                archive->base = position;
                archive->archiveEnd = position + candidate.archiveSize64;
                archive->sectorSize = kSectorSizeBase << candidate.sectorShift;
                if (flags & kOpenNoExtend) archive->extendOnWriteBack = 0;
                archive->attributeKinds = 5;
                archive->compressionList = {2};
                storage->baseOffset = archive->base;
                if ((flags & kOpenLoadTables) && !InitializeTables(archive)) {
                    AddArchiveError(kErrorTableLoad, "OpenArchive - INIT TABLE ERROR - %s", name);
                    return false;
                }
                *out = archive->handle;
                archive->flags &= ~kOpenCheckLocality;
                return true;
            }
            header = false;
        }
        if (!header) {
            // User-data redirects continue the loop before reaching this, so even with
            // kOpenHeaderAtStart the header may sit where such a record points.
            if (flags & kOpenHeaderAtStart) {
                // The header belongs at the start: fetched again once when it can be.
                if (!repairTried && repairAllowed) {
                    LogRepair(
                        "Detected Trovik header error: file = %s, offset = %lld, length = %d\n",
                        storage->name(), static_cast<long long>(window.position),
                        static_cast<int>(window.count));
                    repairTried = true;
                    if (window.count >= 32 &&
                        RepairStorageRange(storage, window.position, window.count)) {
                        // Drops the buffered bytes so that the same position is read again after
                        // the repair.
                        window.valid = false;
                        continue;
                    }
                }
                AddArchiveError(kErrorNotArchive, "OpenArchive - QFILE_ERROR_NOT_ARCHIVE - %s",
                                name);
                return false;
            }
            position += kHeaderSearchStep;
        }
    }
}

}  // namespace System_QFile
