/*
 * Turns bytes into padded base64 text. The pointer form does the encoding in a buffer its caller
 * owns; the string form allocates exactly the room needed and hands it to the pointer form.
 */
#include "bootstrapper/base64.h"

#include <cstdint>

namespace Bootstrapper {

bool Base64Encode(size_t* capacity, char* output, const void* data, size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The bound on length keeps the size computed next from wrapping round.
    if (!capacity || length > (SIZE_MAX / 4) * 3 - 2) return false;
    const size_t needed = ((length + 2) / 3) * 4;
    // Empty input needs 0 characters, so it passes with a null output and zero capacity.
    if (*capacity < needed || (needed != 0 && !output)) return false;
    const auto* in = static_cast<const uint8_t*>(data);
    char* out = output;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // For "Man" the group is 0x4D616E, whose four 6-bit parts 19, 22, 5 and 46 give "TWFu".
        const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    // A lone "M" gives 19 and 16, hence "TQ==".
    if (length - i == 1) {
        const uint32_t group = uint32_t{in[i]} << 16;
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (length - i == 2) {
        const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = '=';
    }
    *capacity = static_cast<size_t>(out - output);
    return true;
}

std::string Base64Encode(std::string_view bytes) {
    std::string text(((bytes.size() + 2) / 3) * 4, '\0');
    size_t capacity = text.size();
    if (!Base64Encode(&capacity, text.data(), bytes.data(), bytes.size())) return {};
    text.resize(capacity);
    return text;
}

}  // namespace Bootstrapper
