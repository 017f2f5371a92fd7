#include "core/util/print_to_stderr.h"

#include <cstdarg>
#include <cstdio>

namespace Zelvarn::Debug {

namespace {
// Room for the longest report line: a 1023-character path with its record type and address.
constexpr int kFormatBufferSize = 2048;
}  // namespace

void PrintToStderr(const char* text) {
    if (text) std::fputs(text, stderr);
}

void PrintToStderrF(const char* format, ...) {
    if (!format) return;
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    std::fputs(buffer, stderr);
}

}  // namespace Zelvarn::Debug
