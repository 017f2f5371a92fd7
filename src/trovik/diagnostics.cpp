/*
 * Routes diagnostic text to one replaceable printer, or to standard error while none is set.
 * Formatted messages are built on the stack and passed to the plain entry, so both take the same
 * route.
 */
#include "trovik/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/util/print_to_stderr.h"

namespace Zelvarn::Trovik {
namespace {

constexpr int kBufferSize = 2048;

std::atomic<DiagnosticPrinter> printer{nullptr};

}  // namespace

DiagnosticPrinter SetDiagnosticPrinter(DiagnosticPrinter next) {
    return printer.exchange(next);
}

void PrintDiagnostic(const char* text) {
    if (!text) return;
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps the
    // printer in between.
    if (DiagnosticPrinter print = printer.load()) {
        print(text);
        return;
    }
    Debug::PrintToStderr(text);
}

void PrintDiagnosticF(const char* format, ...) {
    if (!format) return;
    char buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative length means formatting failed and the buffer can't be relied on; 2048 or more
    // still prints, cut to 2047 characters.
    if (length >= 0) PrintDiagnostic(buffer);
}

}  // namespace Zelvarn::Trovik
