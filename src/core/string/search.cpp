/*
 * Finds characters, sets, separators and substrings in a text and answers with pointers into it,
 * or null when nothing is found. Both substring searches share Search and differ only in the
 * comparison passed to it, so range handling stays in one place.
 */
#include "core/string/search.h"

#include <strings.h>

#include <cstring>

#include "core/string/path.h"

namespace Zelvarn::String {
namespace {

using MatchFunction = int (*)(const char*, const char*, size_t);

const char* Search(const char* text, const char* pattern, size_t length, MatchFunction match) {
    if (!text || !pattern) return nullptr;
    const size_t patternLength = std::strlen(pattern);
    if (patternLength == 0) return text;
    // Never look past the terminator, and a pattern longer than the range cannot match.
    const size_t range = strnlen(text, length);
    // Also keeps the subtraction below from wrapping around.
    if (patternLength > range) return nullptr;
    // The last start at which the whole pattern fits: 9 characters in a range of 22 may start at
    // index 13 at the latest.
    const char* last = text + (range - patternLength);
    for (const char* p = text; p <= last; ++p) {
        if (match(p, pattern, patternLength) == 0) return p;
    }
    return nullptr;
}

}  // namespace

const char* FindChar(const char* text, int c) {
    return text ? std::strchr(text, c) : nullptr;
}

const char* FindLastChar(const char* text, int c) {
    return text ? std::strrchr(text, c) : nullptr;
}

const char* FindAnyOf(const char* text, size_t length, const char* set) {
    if (!text || !set) return nullptr;
    // The terminator test must come before strchr, which would match a NUL against the end of set.
    for (size_t i = 0; i < length && text[i]; ++i) {
        if (std::strchr(set, text[i])) return text + i;
    }
    return nullptr;
}

const char* FindLastSeparator(const char* text, size_t length) {
    if (!text) return nullptr;
    const char* found = nullptr;
    for (size_t i = 0; i < length && text[i]; ++i) {
        if (IsSeparator(text[i])) found = text + i;
    }
    return found;
}

const char* FindSubstring(const char* text, const char* pattern, size_t length) {
    return Search(text, pattern, length,
                  [](const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); });
}

const char* FindSubstringNoCase(const char* text, const char* pattern, size_t length) {
    return Search(text, pattern, length,
                  [](const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); });
}

}  // namespace Zelvarn::String
