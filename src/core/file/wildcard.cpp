/*
 * Matches a name against a pattern from left to right, one character at a time, and calls itself
 * at a star to try each possible length of the run.
 */
#include "core/file/wildcard.h"

#include <cctype>

namespace Zelvarn::File {

namespace {

bool SameLetter(char a, char b) {
    // tolower is undefined for negative values other than EOF, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

bool WildcardMatch(const char* name, const char* pattern) {
    if (!name || !pattern) return false;
    while (*pattern) {
        if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            if (!*pattern) return true;
            // The end of the name is tried too. For "abcabcabd" and "*abd" the rest first fits at
            // position 6.
            for (const char* rest = name;; ++rest) {
                if (WildcardMatch(rest, pattern)) return true;
                if (!*rest) return false;
            }
        }
        if (!*name) return false;
        if (*pattern != '?') {
            char literal = *pattern;
            // Steps onto the escaped character, so the ++pattern below passes it.
            if (literal == '\\' && pattern[1]) literal = *++pattern;
            if (!SameLetter(literal, *name)) return false;
        }
        ++name;
        ++pattern;
    }
    return !*name;
}

}  // namespace Zelvarn::File
