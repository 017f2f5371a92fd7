#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Windows pipe names ("\\.\pipe\NAME") and the socket files that stand for them. One mapping
// serves every program, so a server and its clients always meet at the same file.
namespace platform::pipe {

// The longest pipe name, in UTF-16 units, as the Windows calls take it.
inline constexpr size_t kMaxPipeNameUnits = 260;

// The NAME part of a pipe name: '\' and '/' count as one separator, runs of them collapse to
// one '\', and the "\\.\pipe\" prefix (in any case) is taken off. kErrorInvalidName when the
// prefix is missing, NAME is empty, or the text holds a control character or is not UTF-8;
// ERROR_FILENAME_EXCED_RANGE when it is longer than kMaxPipeNameUnits.
uint32_t NormalizePipeName(std::string_view pipeName, std::string* name);

// The socket file's name for a pipe name: the 16 lower-case hex digits of the case-insensitive
// FNV-1a 64 of the normalised NAME, then ".sock". Pipe names are case-insensitive on Windows,
// and so are these. When NAME, read as a path from "/" without a trailing ".pipe" and an
// optional ".<port>", names an existing file, that part is taken through realpath first, so a
// path spelled through a link or with doubled slashes gives the same pipe.
uint32_t PipeFileName(std::string_view pipeName, std::string* fileName);

// "<machine root>/pipes", created 0700 when missing. ERROR_ACCESS_DENIED when it is not a
// folder of this user (a link, another owner); a folder with group or other rights is taken
// back to 0700.
uint32_t PipeFolder(std::string* folder);

}  // namespace platform::pipe
