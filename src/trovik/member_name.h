#pragma once

namespace Zelvarn::Trovik {

// Member names become paths below a folder when they are extracted, so a name must stay
// inside it: no rooted names, no drive colons, no ".." components, no control characters.
// Empty names are refused too.
inline bool IsSafeMemberName(const char* name) {
    if (!name || !name[0] || name[0] == '\\' || name[0] == '/') return false;
    const char* component = name;
    for (const char* p = name;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0' || c == '\\' || c == '/') {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if (c == '\0') return true;
            component = p + 1;
        } else if (c < 0x20 || c == 0x7F || c == ':') {
            return false;
        }
    }
}

}  // namespace Zelvarn::Trovik
