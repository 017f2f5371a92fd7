/*
 * Reads a file's fixed version block and splits its two 32-bit halves into four numbers, which
 * FormatVersion joins with dots.
 */
#include "bootstrapper/file_version.h"

#include <cstdio>

#include "platform/version/fixed_file_info.h"

namespace Bootstrapper {

bool ReadFileVersionInfo(const std::string& path, FileVersionParts parts) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    return ReadFileVersion(path, parts);
}

bool ReadFileVersion(const std::string& path, FileVersionParts parts) {
    platform::version::FixedFileInfo info{};
    if (!platform::version::ReadFixedFileInfo(path, &info)) return false;
    // Each half holds two 16-bit words: 0x00020005 gives 2 and 5.
    parts[0] = static_cast<int32_t>(info.fileVersionMS >> 16);
    parts[1] = static_cast<int32_t>(info.fileVersionMS & 0xFFFF);
    parts[2] = static_cast<int32_t>(info.fileVersionLS >> 16);
    parts[3] = static_cast<int32_t>(info.fileVersionLS & 0xFFFF);
    return true;
}

std::string FormatVersion(const FileVersionParts parts) {
    // Four numbers of up to 11 characters, three dots and the terminating zero fill exactly 48.
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return text;
}

}  // namespace Bootstrapper
