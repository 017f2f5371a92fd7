#pragma once

#include <cstdint>

namespace Zelvarn {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Writes the UTF-8 form of a code point and gives its length; surrogates and values above
// U+10FFFF are written as U+FFFD.
inline int EncodeUtf8(uint32_t codePoint, char out[4]) {
    if ((codePoint >= 0xD800 && codePoint < 0xE000) || codePoint > 0x10FFFF)
        codePoint = kReplacementCharacter;
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | codePoint >> 6);
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | codePoint >> 12);
        out[1] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | codePoint >> 18);
    out[1] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

// Reads one UTF-8 sequence at p (not at its terminator) and gives the bytes it takes. A
// sequence that is not well-formed gives U+FFFD and takes its longest well-formed start (at
// least the first byte), so the byte that broke it is read again as a start of its own.
inline int DecodeUtf8(const char* text, uint32_t* codePoint) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t lead = p[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    int continuation;
    uint32_t value;
    uint8_t low = 0x80, high = 0xBF;  // the range of the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // Continuation bytes, the overlong leads C0 and C1, and F5 to FF.
        *codePoint = kReplacementCharacter;
        return 1;
    }
    for (int i = 1; i <= continuation; ++i) {
        const uint8_t next = p[i];  // the terminator fails the range test
        if (next < low || next > high) {
            *codePoint = kReplacementCharacter;
            return i;
        }
        value = value << 6 | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    *codePoint = value;
    return continuation + 1;
}

}  // namespace Zelvarn
