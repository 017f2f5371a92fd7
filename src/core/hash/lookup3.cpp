/*
 * Hashes a byte range into two 32-bit values by adding it, twelve bytes at a time, to three
 * running words a, b and c. HashLittle2 seeds the words, picks one of three readers by the address
 * of the bytes, and finishes with Final. A reader calls Mix after a block only when more bytes
 * follow, so the last 1 to 12 bytes are added but left for Final to stir in. All three readers
 * must add the same little-endian values for the same key, or the hash would change with
 * alignment.
 */
#include "core/hash/lookup3.h"

#include <bit>
#include <cstring>

namespace Zelvarn {
namespace {

// clang-format off
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    // Each line uses words that the line before has just changed, so the order and the rotation
    // counts are part of the hash value. Sums and differences wrap modulo 2^32.
    a -= c; a ^= std::rotl(c, 4);  c += b;
    b -= a; b ^= std::rotl(a, 6);  a += c;
    c -= b; c ^= std::rotl(b, 8);  b += a;
    a -= c; a ^= std::rotl(c, 16); c += b;
    b -= a; b ^= std::rotl(a, 19); a += c;
    c -= b; c ^= std::rotl(b, 4);  b += a;
}

// The last two lines settle b and then c, the two words HashLittle2 hands back; a only feeds them
// and is dropped.
inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= std::rotl(b, 14);
    a ^= c; a -= std::rotl(c, 11);
    b ^= a; b -= std::rotl(a, 25);
    c ^= b; c -= std::rotl(b, 16);
    a ^= c; a -= std::rotl(c, 4);
    b ^= a; b -= std::rotl(a, 14);
    c ^= b; c -= std::rotl(b, 24);
}
// clang-format on

// Word loads through memcpy: the aligned paths read aligned words, but the compiler must
// not be allowed to assume anything about the caller's object types.
inline uint32_t Word32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The result is widened to 32 bits because a uint16_t would promote to int, and shifting 0x8000
// left by 16 would overflow it in Pair16.
inline uint32_t Word16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// On a little-endian host the bytes 11 22 33 44 give 0x2211 + 0x44330000 = 0x44332211, the value
// Word32 would load.
inline uint32_t Pair16(const uint8_t* p) {
    return Word16(p) + (Word16(p + 2) << 16);
}

// The tails read only the bytes that belong to the key (the word-at-a-time tail of the
// original reads up to three bytes past the end).
void Aligned32(const uint8_t* k, size_t length, uint32_t& a, uint32_t& b, uint32_t& c) {
    // The test is > 12, not >= 12: a 24-byte key is mixed once and leaves 12 bytes for the switch,
    // so a nonempty key never reaches it with length 0.
    for (; length > 12; length -= 12, k += 12) {
        a += Word32(k);
        b += Word32(k + 4);
        c += Word32(k + 8);
        Mix(a, b, c);
    }
    // Odd bytes are added from the top down until a whole word remains. Length 7 adds k[6], k[5]
    // and k[4] to b, then loads k[0] to k[3] into a.
    switch (length) {
        case 12:
            c += Word32(k + 8);
            b += Word32(k + 4);
            a += Word32(k);
            break;
        case 11:
            c += uint32_t{k[10]} << 16;
            [[fallthrough]];
        case 10:
            c += uint32_t{k[9]} << 8;
            [[fallthrough]];
        case 9:
            c += k[8];
            [[fallthrough]];
        case 8:
            b += Word32(k + 4);
            a += Word32(k);
            break;
        case 7:
            b += uint32_t{k[6]} << 16;
            [[fallthrough]];
        case 6:
            b += uint32_t{k[5]} << 8;
            [[fallthrough]];
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += Word32(k);
            break;
        case 3:
            a += uint32_t{k[2]} << 16;
            [[fallthrough]];
        case 2:
            a += uint32_t{k[1]} << 8;
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
    }
}

void Aligned16(const uint8_t* k, size_t length, uint32_t& a, uint32_t& b, uint32_t& c) {
    for (; length > 12; length -= 12, k += 12) {
        a += Pair16(k);
        b += Pair16(k + 4);
        c += Pair16(k + 8);
        Mix(a, b, c);
    }
    switch (length) {
        case 12:
            c += Pair16(k + 8);
            b += Pair16(k + 4);
            a += Pair16(k);
            break;
        // Byte 10 goes to bits 16 to 23 of c, and case 10 then adds bytes 8 and 9 below it as one
        // halfword.
        case 11:
            c += uint32_t{k[10]} << 16;
            [[fallthrough]];
        case 10:
            c += Word16(k + 8);
            b += Pair16(k + 4);
            a += Pair16(k);
            break;
        // Only one byte belongs to c here, so a halfword load at k + 8 would read past the key.
        case 9:
            c += k[8];
            [[fallthrough]];
        case 8:
            b += Pair16(k + 4);
            a += Pair16(k);
            break;
        case 7:
            b += uint32_t{k[6]} << 16;
            [[fallthrough]];
        case 6:
            b += Word16(k + 4);
            a += Pair16(k);
            break;
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += Pair16(k);
            break;
        case 3:
            a += uint32_t{k[2]} << 16;
            [[fallthrough]];
        case 2:
            a += Word16(k);
            break;
        case 1:
            a += k[0];
            break;
    }
}

void Bytewise(const uint8_t* k, size_t length, uint32_t& a, uint32_t& b, uint32_t& c) {
    // Shifts build the value from single bytes, so this works at any address and on either byte
    // order. The widening to uint32_t keeps a byte of 0x80 or more from overflowing int when
    // shifted by 24.
    auto le32 = [](const uint8_t* p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    for (; length > 12; length -= 12, k += 12) {
        a += le32(k);
        b += le32(k + 4);
        c += le32(k + 8);
        Mix(a, b, c);
    }
    switch (length) {
        case 12:
            c += uint32_t{k[11]} << 24;
            [[fallthrough]];
        case 11:
            c += uint32_t{k[10]} << 16;
            [[fallthrough]];
        case 10:
            c += uint32_t{k[9]} << 8;
            [[fallthrough]];
        case 9:
            c += k[8];
            [[fallthrough]];
        case 8:
            b += uint32_t{k[7]} << 24;
            [[fallthrough]];
        case 7:
            b += uint32_t{k[6]} << 16;
            [[fallthrough]];
        case 6:
            b += uint32_t{k[5]} << 8;
            [[fallthrough]];
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += uint32_t{k[3]} << 24;
            [[fallthrough]];
        case 3:
            a += uint32_t{k[2]} << 16;
            [[fallthrough]];
        case 2:
            a += uint32_t{k[1]} << 8;
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
    }
}

}  // namespace

void HashLittle2(const void* bytes, size_t length, uint32_t* primary, uint32_t* secondary) {
    uint32_t a, b, c;
    // Both seeds are read before either is overwritten. The length counts only modulo 2^32 here.
    a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + *primary;
    c += *secondary;
    if (length == 0) {
        // The empty key is not mixed.
        *primary = c;
        *secondary = b;
        return;
    }

    const auto* k = static_cast<const uint8_t*>(bytes);
    const auto address = reinterpret_cast<uintptr_t>(k);
    // Word loads equal the byte-built values only on a little-endian host; elsewhere each key
    // takes the bytewise path.
    if constexpr (std::endian::native == std::endian::little) {
        if ((address & 3) == 0)
            Aligned32(k, length, a, b, c);
        else if ((address & 1) == 0)
            Aligned16(k, length, a, b, c);
        else
            Bytewise(k, length, a, b, c);
    } else {
        Bytewise(k, length, a, b, c);
    }
    Final(a, b, c);
    *primary = c;
    *secondary = b;
}

uint64_t Lookup3Hash64(const void* bytes, size_t length) {
    uint32_t primary = 2;
    uint32_t secondary = 1;
    HashLittle2(bytes, length, &primary, &secondary);
    // The widening must come before the shift, since shifting a 32-bit value by 32 is undefined.
    return uint64_t{secondary} << 32 | primary;
}

}  // namespace Zelvarn
