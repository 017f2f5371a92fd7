#include "core/win32file/open_flags.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/win32file/file_types.h"
#include "platform/file/file_api.h"

namespace Zelvarn::File {

CreateFileArguments MapOpenFlags(uint32_t openFlags) {
    CreateFileArguments a{};
    if (openFlags & kOpenRead) a.desiredAccess |= kGenericRead;
    if (openFlags & kOpenWrite) a.desiredAccess |= kGenericWrite;
    if (openFlags & kOpenShareRead) a.shareMode |= kFileShareRead;
    if (openFlags & kOpenShareWrite) a.shareMode |= kFileShareWrite;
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
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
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
        default:
            break;
    }
    if (arguments.flagsAndAttributes & kFileFlagWriteThrough) flags |= O_DSYNC;

    int fd = api.Open(path, flags, 0644);
    if (fd < 0) return -1;
    platform::FileStatus status;
    if (api.StatHandle(fd, &status) != 0) return Refuse(api, fd, errno);
    if (S_ISDIR(status.mode)) return Refuse(api, fd, EISDIR);
    if (S_ISFIFO(status.mode) || S_ISSOCK(status.mode)) return Refuse(api, fd, EACCES);

    const int lock = arguments.shareMode ? LOCK_SH : LOCK_EX;
    if (api.Lock(fd, lock | LOCK_NB) != 0) return Refuse(api, fd, errno);
    if (arguments.disposition == kCreateAlways && S_ISREG(status.mode) && status.size != 0 &&
        api.Truncate(fd, 0) != 0)
        return Refuse(api, fd, errno);
    int statusFlags = api.GetStatusFlags(fd);
    if (statusFlags < 0 || api.SetStatusFlags(fd, statusFlags & ~O_NONBLOCK) != 0)
        return Refuse(api, fd, errno);
    return fd;
}

}  // namespace Zelvarn::File
