#pragma once

#include <cstddef>
#include <cstdint>

// UTF-16 <-> UTF-8. Text that is not well-formed (a lone surrogate, an invalid, overlong or
// truncated UTF-8 sequence, a stray continuation byte) becomes U+FFFD, never a code point the
// bytes only seem to spell.
namespace Zelvarn {

// Converts count units (-1: up to and including the terminating NUL) into at most outputSize
// bytes; *written gets the bytes written. A sequence that does not fit is not written in part.
// Gives 0 after writing the NUL, -1 when the counted input ended, otherwise the length of the
// sequence that did not fit.
int Utf16ToUtf8(int64_t count, char* output, size_t outputSize, const char16_t* input,
                size_t* written);

// The NUL-terminated form; the output is always terminated when size is not 0, cut after a
// whole character. Gives 0 when the whole text fit, else the status of the cut.
int Utf16ToUtf8String(char* output, size_t size, const char16_t* input);

// Converts the NUL-terminated input into at most outputUnits units. Gives 0 after writing the
// terminating NUL, 1 when the output was full (nothing more written, not terminated).
int Utf8ToUtf16(size_t outputUnits, const char* input, char16_t* output);

}  // namespace Zelvarn
