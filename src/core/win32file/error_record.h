#pragma once

#include <cstdint>

// How the native layer reports into the calling thread's error record.
namespace Zelvarn::File::Win32 {

void SetErrorCode(uint32_t code);
void SetOsError(uint32_t osError);
// Formats the message (cut to 1,023 characters) and adds it with category 1.
void AddMessage(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The Windows error of the errno left by the last failing platform call.
uint32_t LastOsError();

// Sets the code and answers false, for the plain failures.
inline bool Fail(uint32_t code) {
    SetErrorCode(code);
    return false;
}
// Stores the Windows error as well.
inline bool FailOs(uint32_t code, uint32_t osError) {
    SetOsError(osError);
    SetErrorCode(code);
    return false;
}

}  // namespace Zelvarn::File::Win32
