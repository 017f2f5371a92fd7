#pragma once

#include <cstddef>

// Searches; a null text, set or pattern gives null. A length bounds the part of the text
// searched, and the search stops at the text's terminator in any case.
namespace Zelvarn::String {

const char* FindChar(const char* text, int c);
const char* FindLastChar(const char* text, int c);
// The first character among the first length ones that is in set.
const char* FindAnyOf(const char* text, size_t length, const char* set);
// The last '/' or '\' among the first length characters.
const char* FindLastSeparator(const char* text, size_t length);
// The first place inside the first length characters where the whole pattern matches; the
// text itself for an empty pattern.
const char* FindSubstring(const char* text, const char* pattern, size_t length);
const char* FindSubstringNoCase(const char* text, const char* pattern, size_t length);
inline const char* Find(const char* text, const char* pattern, size_t length) {
    return FindSubstring(text, pattern, length);
}

}  // namespace Zelvarn::String
