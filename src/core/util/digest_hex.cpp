/*
 * Converts a digest to upper-case hex text and back, two digits per byte with the high half first;
 * parsing takes either letter case.
 */
#include "core/util/digest_hex.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool DigestToHex(char* out, const uint8_t* digest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < kDigestSize; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    // `out` needs room for 2 * kDigestSize + 1 characters.
    out[2 * kDigestSize] = '\0';
    return true;
}

uint8_t* HexToDigest(uint8_t* out, const char* text) {
    if (!text) return nullptr;
    uint8_t digest[kDigestSize];
    // Each digit is checked before the next is read, so a short text stops at its NUL.
    for (int i = 0; i < kDigestSize; ++i) {
        int high = HexValue(text[2 * i]);
        if (high < 0) return nullptr;
        int low = HexValue(text[2 * i + 1]);
        if (low < 0) return nullptr;
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // Exactly 2 * kDigestSize digits are accepted; longer text fails here.
    if (text[2 * kDigestSize] != '\0') return nullptr;
    // Copied only once the whole text has passed, so a failure leaves `out` untouched.
    for (int i = 0; i < kDigestSize; ++i) out[i] = digest[i];
    return out;
}
