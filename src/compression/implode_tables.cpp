#include "compression/implode_tables.h"

namespace System_QComp::Implode {

// Tuned for text: the space and common lower-case letters get the shortest codes, the upper
// half of the byte range the longest.
const uint8_t kLiteralCodeLengths[kLiteralSymbols] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xF0
};

// Symbols in the order of kLengthBase: lengths 3, 2, 4, 5, ...
const uint8_t kLengthCodeLengths[kLengthSymbols] = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};

// The high bits of a distance; the low bits follow raw.
const uint8_t kDistanceCodeLengths[kDistanceSymbols] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

const uint16_t kLengthBase[kLengthSymbols] = {3,  2,  4,  5,  6,  7,  8,   9,
                                              10, 12, 16, 24, 40, 72, 136, 264};
const uint8_t kLengthExtraBits[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

namespace {

template <int N>
std::array<StreamCode, N> Canonical(const uint8_t (&lengths)[N]) {
    std::array<StreamCode, N> codes{};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        for (int symbol = 0; symbol < N; ++symbol) {
            if (lengths[symbol] != bits) continue;
            // Most significant bit first, inverted.
            uint16_t stream = 0;
            for (int i = 0; i < bits; ++i) {
                const uint32_t bit = (code >> (bits - 1 - i)) & 1u;
                stream |= static_cast<uint16_t>((bit ^ 1u) << i);
            }
            codes[symbol] = {stream, static_cast<uint8_t>(bits)};
            ++code;
        }
        code <<= 1;
    }
    return codes;
}

}  // namespace

std::array<StreamCode, kLiteralSymbols> LiteralCodes() {
    return Canonical(kLiteralCodeLengths);
}
std::array<StreamCode, kLengthSymbols> LengthCodes() {
    return Canonical(kLengthCodeLengths);
}
std::array<StreamCode, kDistanceSymbols> DistanceCodes() {
    return Canonical(kDistanceCodeLengths);
}

}  // namespace System_QComp::Implode
