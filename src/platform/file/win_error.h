#pragma once

#include <cstdint>

// The Windows error numbers that the file layer stores, decides on and prints. The layer
// works on POSIX, so every failure comes in as an errno and is turned into one of these by
// the single table in WinErrorFromErrno.
namespace platform {

enum WinError : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorNotSameDevice = 17,
    kErrorWriteProtect = 19,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorHandleEof = 38,
    kErrorHandleDiskFull = 39,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorNegativeSeek = 131,
    kErrorDirNotEmpty = 145,
    kErrorBusy = 170,
    kErrorAlreadyExists = 183,
    kErrorFileTooLarge = 223,
    kErrorFilenameExcedRange = 206,
    kErrorDirectory = 267,
    kErrorNotAllAssigned = 1300,
    kErrorPrivilegeNotHeld = 1314,
    kErrorCantResolveFilename = 1921,
};

// The Windows error that stands for a POSIX errno value; unknown values give
// ERROR_GEN_FAILURE, and 0 gives 0.
uint32_t WinErrorFromErrno(int error);

}  // namespace platform
