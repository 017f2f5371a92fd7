/*
 * Wraps the C comparison functions so that null arguments have a fixed answer and orderings come
 * out as -1, 0 or 1. The pointer forms of the case-blind tests fold through the C runtime, while
 * the string_view form folds by itself and goes by explicit lengths.
 */
#include "core/string/compare.h"

#include <strings.h>

#include <cstring>

namespace Zelvarn::String {
namespace {

int Sign(int value) {
    return (value > 0) - (value < 0);
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool Equal(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// A count of 0 makes two non-null texts equal.
bool EqualN(const char* a, const char* b, size_t count) {
    return a && b && std::strncmp(a, b, count) == 0;
}

bool EqualNoCase(const char* a, const char* b) {
    return a && b && strcasecmp(a, b) == 0;
}

bool EqualNoCaseN(const char* a, const char* b, size_t count) {
    return a && b && strncasecmp(a, b, count) == 0;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

int Compare(const char* a, const char* b) {
    // Must come first: it makes two nulls equal before the null checks below rank them.
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    // strcmp compares as unsigned char.
    return Sign(std::strcmp(a, b));
}

int CompareNoCase(const char* a, const char* b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return Sign(strcasecmp(a, b));
}

}  // namespace Zelvarn::String
