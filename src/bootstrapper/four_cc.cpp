/*
 * Packs up to four characters into a zero-filled code and converts it to a number or text.
 */
#include "bootstrapper/four_cc.h"

namespace Bootstrapper {

FourCC::FourCC(std::string_view text) {
    for (size_t i = 0; i < 4 && i < text.size(); ++i) bytes[i] = text[i];
}

uint32_t FourCC::ToUInt32() const {
    uint32_t value = 0;
    // Without the unsigned cast, a byte from 0x80 up could sign-extend over the earlier
    // characters.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
}

std::string FourCC::ToString() const {
    std::string out;
    for (size_t i = 0; i < 4; ++i)
        if (bytes[i] != '\0') out += bytes[i];
    return out;
}

}  // namespace Bootstrapper
