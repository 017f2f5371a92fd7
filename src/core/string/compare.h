#pragma once

#include <cstddef>

// Null-safe comparisons. The Equal forms answer false when either text is null.
namespace Zelvarn::String {

bool Equal(const char* a, const char* b);
bool EqualN(const char* a, const char* b, size_t count);
bool EqualNoCase(const char* a, const char* b);
bool EqualNoCaseN(const char* a, const char* b, size_t count);

// -1, 0 or 1. The same pointer (two nulls too) is 0; a null a is -1, a null b is 1.
// Compare orders by unsigned bytes, CompareNoCase by the bytes folded to lower case.
int Compare(const char* a, const char* b);
int CompareNoCase(const char* a, const char* b);

}  // namespace Zelvarn::String
