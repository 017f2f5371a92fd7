/*
 * Translates the layer's open flags into CreateFileW arguments, and carries such arguments out
 * with a POSIX open followed by a lock. The second half works in a fixed order: open, lock without
 * waiting, then empty the file if asked. A failure after the open closes the descriptor before
 * reporting.
 */
#include "core/win32file/open_flags.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/win32file/file_types.h"
#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"

namespace Zelvarn::File {

CreateFileArguments MapOpenFlags(uint32_t openFlags) {
    CreateFileArguments a{};
    if (openFlags & kOpenRead) a.desiredAccess |= kGenericRead;
    if (openFlags & kOpenWrite) a.desiredAccess |= kGenericWrite;
    if (openFlags & kOpenShareRead) a.shareMode |= kFileShareRead;
    if (openFlags & kOpenShareWrite) a.shareMode |= kFileShareWrite;
    // The first match wins: create-new beats truncation, and open-existing counts only when none
    // of the creating flags is set.
    if (openFlags & kOpenCreateNew)
        a.disposition = kCreateNew;
    else if (openFlags & (kOpenCreateAlways | kOpenTruncate))
        a.disposition = kCreateAlways;
    else if (openFlags & kOpenExisting)
        a.disposition = kOpenExistingDisposition;
    else
        a.disposition = kOpenAlways;
    a.flagsAndAttributes = kFileAttributeNormal;
    if (openFlags & kOpenTemporary) a.flagsAndAttributes |= kFileAttributeTemporary;
    if (openFlags & kOpenWriteThrough)
        a.flagsAndAttributes |= kFileFlagWriteThrough | kFileFlagNoBuffering;
    return a;
}

namespace {

// The error comes in by value because Close may overwrite errno.
int Refuse(platform::FileApi& api, int fd, int error) {
    api.Close(fd);
    errno = error;
    return -1;
}

}  // namespace

int CreateNativeFile(const char* path, const CreateFileArguments& arguments) {
    platform::FileApi& api = platform::Files();
    const bool read = arguments.desiredAccess & kGenericRead;
    const bool write = arguments.desiredAccess & kGenericWrite;
    // Arguments with neither access bit open the file read-only.
    int flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (arguments.disposition) {
        case kCreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case kCreateAlways:
            flags |= O_CREAT;
            break;
        case kOpenAlways:
            flags |= O_CREAT;
            break;
        // Without O_CREAT a missing file makes the open fail.
        default:
            break;
    }
    if (arguments.flagsAndAttributes & kFileFlagWriteThrough) flags |= O_DSYNC;

    // Emptying waits for the lock, so a file another opener holds is left as it is.
    const bool truncates = arguments.disposition == kCreateAlways;
    unsigned options = truncates ? platform::kSafeOpenWillTruncate : 0;
    // Following a link is allowed only for opens that neither write nor create.
    if (!write && !(flags & O_CREAT)) options |= platform::kSafeOpenFollowLink;
    int fd = platform::SafeOpen(path, flags, 0644, options);
    if (fd < 0) return -1;
    const int lock = arguments.shareMode ? LOCK_SH : LOCK_EX;
    // LOCK_NB makes a conflict fail at once instead of waiting for the other holder.
    if (api.Lock(fd, lock | LOCK_NB) != 0) return Refuse(api, fd, errno);
    platform::FileStatus status;
    // The size is looked up first, so a new or already empty file is not truncated again.
    if (truncates && (api.StatHandle(fd, &status) != 0 ||
                      (status.size != 0 && api.Truncate(fd, 0) != 0)))
        return Refuse(api, fd, errno);
    // The lock stays with the descriptor, so the caller holds it until closing the file.
    return fd;
}

}  // namespace Zelvarn::File
