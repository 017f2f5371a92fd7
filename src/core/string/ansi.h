#pragma once

#include <cstddef>

namespace Zelvarn {

// The charset that stands for the Windows ANSI code page of this edition.
extern const char* const kAnsiCharset;

inline constexpr size_t kAnsiToUtf8Size = 260;

// Converts a text in the ANSI charset to UTF-8 in output (kAnsiToUtf8Size bytes), through
// UTF-16; bytes the charset does not map become U+FFFD. The output is always terminated;
// false when it had to be cut or the charset is unavailable (the output is empty then).
bool AnsiToUtf8(char* output, const char* text);

}  // namespace Zelvarn
