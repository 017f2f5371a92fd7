/*
 * Turns errno values into Windows error numbers with one constant table and a linear search.
 * Several errno values may share a number, so the way back is not unique.
 */
#include "platform/file/win_error.h"

#include <cerrno>

namespace platform {

namespace {

// One row of the table: the errno value and the Windows number that stands for it.
struct Mapping {
    int error;
    uint32_t win;
};

// EEXIST is the file form (ERROR_FILE_EXISTS); folder creation treats EEXIST itself as
// "already exists" and never needs ERROR_ALREADY_EXISTS from here.
constexpr Mapping kMappings[] = {
    {EPERM, kErrorAccessDenied},
    {ENOENT, kErrorFileNotFound},
    {EINTR, kErrorGenFailure},
    {EIO, kErrorGenFailure},
    {ENXIO, kErrorFileNotFound},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EACCES, kErrorAccessDenied},
    {EBUSY, kErrorBusy},
    {EEXIST, kErrorFileExists},
    {EXDEV, kErrorNotSameDevice},
    {ENODEV, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMLINK, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EINVAL, kErrorInvalidParameter},
    {ENFILE, kErrorTooManyOpenFiles},
    {EMFILE, kErrorTooManyOpenFiles},
    {ETXTBSY, kErrorSharingViolation},
    {EFBIG, kErrorDiskFull},
    {ENOSPC, kErrorDiskFull},
    {ESPIPE, kErrorNegativeSeek},
    {EROFS, kErrorWriteProtect},
    {EWOULDBLOCK, kErrorSharingViolation},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ELOOP, kErrorCantResolveFilename},
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOSYS, kErrorNotSupported},
    {EDQUOT, kErrorDiskFull},
};

}  // namespace

// The first matching row wins: ENOTEMPTY gives 145. Zero is handled before the search because it
// has no row, and would otherwise end as a general failure like any unlisted value.
uint32_t WinErrorFromErrno(int error) {
    if (error == 0) return kErrorSuccess;
    for (const Mapping& m : kMappings)
        if (m.error == error) return m.win;
    return kErrorGenFailure;
}

}  // namespace platform
