#pragma once

#include <array>
#include <cstdint>

// The fixed codes of the PKWARE DCL implode format. Each code is canonical (shorter codes
// first, equal lengths in symbol order) and travels with every bit inverted, first bit first.
namespace System_QComp::Implode {

inline constexpr int kLiteralSymbols = 256;
inline constexpr int kLengthSymbols = 16;
inline constexpr int kDistanceSymbols = 64;
inline constexpr int kMaxLiteralBits = 13;
inline constexpr int kMaxLengthBits = 7;
inline constexpr int kMaxDistanceBits = 8;

// Code lengths per symbol.
extern const uint8_t kLiteralCodeLengths[kLiteralSymbols];
extern const uint8_t kLengthCodeLengths[kLengthSymbols];
extern const uint8_t kDistanceCodeLengths[kDistanceSymbols];

// Copy lengths: base and extra bits per length symbol. Length 519 ends the stream.
extern const uint16_t kLengthBase[kLengthSymbols];
extern const uint8_t kLengthExtraBits[kLengthSymbols];
inline constexpr uint32_t kEndOfStreamLength = 519;

// A code as it lies in the stream read least significant bit first: bit 0 of `bits` is the
// first bit read.
struct StreamCode {
    uint16_t bits;
    uint8_t length;
};

std::array<StreamCode, kLiteralSymbols> LiteralCodes();
std::array<StreamCode, kLengthSymbols> LengthCodes();
std::array<StreamCode, kDistanceSymbols> DistanceCodes();

}  // namespace System_QComp::Implode
