/*
 * Formats a failure into a bounded buffer and adds it to the shared error record, or sets that
 * record's code alone.
 */
#include "trovik/trovik_error.h"

#include <cstdarg>
#include <cstdio>

#include "core/error/thread_error.h"

namespace Zelvarn::Trovik {

void AddArchiveError(uint32_t code, const char* format, ...) {
    char text[File::kFormattedTextLimit];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    File::AddError(code, text, kArchiveErrorCategory);
}

void SetArchiveErrorCode(uint32_t code) {
    // Without a thread record the code is dropped.
    if (File::ThreadError* record = File::GetThreadError()) record->errorCode = code;
}

}  // namespace Zelvarn::Trovik
