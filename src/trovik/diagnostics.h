#pragma once

// The archive library's printed diagnostics ("Listfile references unknown file ...", table
// read failures, write-back notes) all go through this one seam. By default they go to
// standard error; a program without a console sends them to its log, a tool shows them only
// when asked.
namespace Zelvarn::Trovik {

// Receives one diagnostic line, ending in a line break. Called on the thread that printed.
using DiagnosticPrinter = void (*)(const char* text);

// Replaces the printer; null restores standard error. Answers the previous one (null for
// standard error).
DiagnosticPrinter SetDiagnosticPrinter(DiagnosticPrinter printer);

void PrintDiagnostic(const char* text);
// Formats into a fixed stack buffer (a longer result is cut) and prints it.
void PrintDiagnosticF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Zelvarn::Trovik
