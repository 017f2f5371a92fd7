#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

// A file's four-part version: the high and low words of the most significant double word,
// then those of the least significant one.
using FileVersionParts = int32_t[4];

// False unless the path is a regular file carrying a whole version block; the parts are set
// to 0 first.
bool ReadFileVersionInfo(const std::string& path, FileVersionParts parts);

// The same, but the caller's parts stay as they were when there is no version.
bool ReadFileVersion(const std::string& path, FileVersionParts parts);

// "%d.%d.%d.%d".
std::string FormatVersion(const FileVersionParts parts);

}  // namespace Bootstrapper
