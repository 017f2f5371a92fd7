/*
 * Writes the native layer's failures into the calling thread's error record and turns errno into a
 * Windows error number. The code and the system error are separate fields, so setting one leaves
 * the other as it was.
 */
#include "core/win32file/error_record.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "core/error/thread_error.h"
#include "core/win32file/file_types.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File::Win32 {

void SetErrorCode(uint32_t code) {
    GetThreadError()->errorCode = code;
}

void SetOsError(uint32_t osError) {
    GetThreadError()->osError = osError;
}

void AddMessage(uint32_t code, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    AddError(code, text, kFileErrorCategory);
}

uint32_t LastOsError() {
    // errno must still be the one of the failed call, so ask before any other call that may change
    // it.
    return platform::WinErrorFromErrno(errno);
}

}  // namespace Zelvarn::File::Win32
