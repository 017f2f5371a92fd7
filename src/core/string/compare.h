#pragma once

#include <cstddef>
#include <string_view>

// Null-safe comparisons. The Equal forms answer false when either text is null.
namespace Zelvarn::String {

bool Equal(const char* a, const char* b);
bool EqualN(const char* a, const char* b, size_t count);
bool EqualNoCase(const char* a, const char* b);
bool EqualNoCaseN(const char* a, const char* b, size_t count);
// The same length and the same bytes once ASCII letters are folded; other bytes (a NUL too) are
// compared as they are.
bool EqualNoCase(std::string_view a, std::string_view b);

// -1, 0 or 1. The same pointer (two nulls too) is 0; a null a is -1, a null b is 1.
// Compare orders by unsigned bytes, CompareNoCase by the bytes folded to lower case.
int Compare(const char* a, const char* b);
int CompareNoCase(const char* a, const char* b);

}  // namespace Zelvarn::String
