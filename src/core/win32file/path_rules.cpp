/*
 * Handles paths as text only, never asking the file system: it converts separators, measures
 * roots, and builds full paths by splitting into parts and joining them again. The functions that
 * write to a caller's buffer empty it first and report failure rather than cut a path short.
 */
#include "core/win32file/path_rules.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace Zelvarn::File {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsDriveLetter(char c) {
    // The cast matters because isalpha is undefined for negative values, which bytes above 127 can
    // be.
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool ToNativePath(const char* path, char* out, size_t limit) {
    out[0] = 0;
    if (!path) return false;
    // Looking one character past the limit is enough to tell a path that is too long, without
    // scanning the rest.
    size_t length = strnlen(path, limit + 1);
    if (length > limit) return false;
    for (size_t i = 0; i < length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    out[length] = 0;
    return true;
}

uint32_t RootLength(const char* path) {
    if (!path || !path[0]) return 0;
    if (IsDriveLetter(path[0]) && path[1] == ':') return IsSeparator(path[2]) ? 3 : 2;
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // Server and share: up to and including the separator after the share name.
        size_t i = 2;
        while (path[i] && !IsSeparator(path[i])) ++i;  // server
        // "//server" stops at 8 and gives 9, one past its text.
        if (!path[i]) return static_cast<uint32_t>(i + 1);
        ++i;
        while (path[i] && !IsSeparator(path[i])) ++i;  // share
        // For "//server/share/x" i stops at 14 and the result is 15. "//server/share" gives 15 as
        // well, though it has 14 characters.
        return static_cast<uint32_t>(i + 1);
    }
    if (IsSeparator(path[0])) return 1;
    return 0;
}

bool IsAbsolutePathText(const char* path) {
    if (!path) return false;
    if (IsSeparator(path[0])) return true;
    // Something must follow the separator, so "C:/" alone does not count.
    return IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]) && path[3] != 0;
}

bool LexicalFullPath(const char* cwd, const char* path, char* out, size_t size) {
    if (size) out[0] = 0;
    if (!path) return false;
    std::string whole;
    // Only a leading separator makes cwd unused; a drive path is appended to it like a name.
    if (!IsSeparator(path[0])) {
        whole = cwd ? cwd : "";
        whole += '/';
    }
    whole += path;
    const bool trailing = !whole.empty() && IsSeparator(whole.back());

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= whole.size()) {
        size_t end = start;
        while (end < whole.size() && !IsSeparator(whole[end])) ++end;
        std::string part = whole.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped, so the path cannot climb above "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += '/' + part;
    if (result.empty() || trailing) result += '/';
    // The extra byte is the terminator.
    if (result.size() + 1 > size) return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

}  // namespace Zelvarn::File
