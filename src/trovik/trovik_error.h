#pragma once

#include <cstdint>

// Failure reporting of the archive library: a message with a code and category 4 in the
// calling thread's error record; the record's own code is set only where a caller relies on
// it (invalid handles, aligned-cache range errors, running out of handles).
namespace Zelvarn::Trovik {

enum ErrorCode : uint32_t {
    kErrorNone = 0,
    kErrorFileNotFound = 2,   // QFILE_ERROR_FILE_NOT_FOUND
    kErrorInvalidHandle = 6,  // QFILE_ERROR_INVALID_HANDLE
    kErrorAlignRange = 10,
    kErrorInvalidParameter = 87,
    kErrorReadFailed = 104,
    kErrorNotArchive = 108,  // QFILE_ERROR_NOT_ARCHIVE
    kErrorPatch = 131,
    kErrorFileInvalid = 1006,  // QFILE_ERROR_FILE_INVALID
    kErrorOpenFailed = 2012,
    kErrorNotLocal = 2100,
    kErrorTableLoad = 2200,
    kErrorOutOfHandles = 2201,
};

inline constexpr uint32_t kArchiveErrorCategory = 4;

// Formats the message (cut to the error record's text limit) and adds it.
void AddArchiveError(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sets the record's own error code.
void SetArchiveErrorCode(uint32_t code);

}  // namespace Zelvarn::Trovik
