/*
 * Decides whether analytics is on from one per-user registry value, and parses the number when
 * that value is stored as text. The registry read fills a fixed buffer, the stored type picks the
 * decoding, and text is narrowed from UTF-16 before it goes to the parser. A failed read means on,
 * while a readable value of an unhandled type means off.
 */
#include "analytics/analytics_enabled.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/registry/registry_values.h"

namespace hlv::analytics {
namespace {

constexpr uint32_t kValueBufferSize = 256;

// 99 is above both letters and every base used here, so the caller's "digit < base" test also ends
// the number at punctuation and spaces.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

}  // namespace

uint64_t ParseUnsignedCNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        base = 8;
        // The prefix counts only when a hex digit follows. For "0xg" the base stays 8, the "0" is
        // read and "x" (33) ends the loop, giving 0.
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            DigitValue(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        }
    }
    uint64_t value = 0;
    for (; i < text.size() && DigitValue(text[i]) < base; ++i) {
        uint64_t next =
            value * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(text[i]));
        // strtoul saturates; only zero against non-zero matters to the callers.
        value = next < value ? UINT64_MAX : next;
    }
    // Unsigned negation wraps: "-1" gives UINT64_MAX, which counts as on.
    return negative ? 0 - value : value;
}

bool ReadAnalyticsEnabled() {
    std::vector<uint8_t> buffer(kValueBufferSize);
    uint32_t type = 0, size = 0;
    if (!ReadUserRegistryValue(&type, &size, "Halvane", "AnalyticsEnabled", buffer.data(),
                               kValueBufferSize)) {
        return true;
    }
    if (type == platform::registry::kRegDword) {
        uint32_t value = 0;
        // A value shorter than four bytes leaves the other bytes of the zeroed variable at 0.
        std::memcpy(&value, buffer.data(), std::min<uint32_t>(size, sizeof value));
        return value != 0;
    }
    if (type == platform::registry::kRegSz) {
        // UTF-16 within the stored size: the value need not end in a terminator.
        std::string text;
        // Testing i + 1 leaves out an odd last byte instead of pairing it with one past the stored
        // size.
        for (uint32_t i = 0; i + 1 < size; i += 2) {
            char16_t unit = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
            if (unit == 0) break;
            text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        return ParseUnsignedCNumber(text) != 0;
    }
    return false;
}

}  // namespace hlv::analytics
