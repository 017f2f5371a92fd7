#pragma once

#include <cstdint>

inline constexpr int kDigestSize = 16;
inline constexpr int kDigestHexSize = 33;  // 32 digits and a NUL

// Writes the digest as 32 upper-case hex digits, high nibble first, and a NUL.
bool DigestToHex(char* out, const uint8_t* digest);

// Reads a digest from a text of exactly 32 hex digits (either case). Answers out; answers
// null and leaves out untouched for a null text, a shorter or longer text, or a non-hex digit.
uint8_t* HexToDigest(uint8_t* out, const char* text);
