#pragma once

namespace Zelvarn::Debug {

// Writes the text to standard error; a null text writes nothing.
void PrintToStderr(const char* text);

// Formats into a fixed stack buffer (no heap use, so it is safe at shut-down and while the
// allocator is unusable) and writes the result; a result longer than the buffer is cut.
void PrintToStderrF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Zelvarn::Debug
