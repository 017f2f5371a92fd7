/*
 * Rewrites control bytes as visible \xHH text in one pass over the input and copies the rest
 * unchanged.
 */
#include "printable.h"

namespace tvktool {
namespace {

void AppendEscaped(std::string* out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    *out += "\\x";
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 15];
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            AppendEscaped(&out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // UTF-8 writes U+0080 to U+009F as 0xC2 and a byte from 0x80 to 0x9F. Both are escaped
            // and ++i steps over the second, so 0xC2 0x9B gives "\xc2\x9b".
            AppendEscaped(&out, byte);
            AppendEscaped(&out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace tvktool
