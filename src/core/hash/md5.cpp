/*
 * Computes MD5 digests, either in one call or through MD5Init, any number of MD5Update calls and
 * MD5Final. MD5Update runs whole 64-byte blocks through TransformBlocks and keeps the remainder,
 * always under 64 bytes, in the context's buffer. The bit count doubles as the buffer's fill
 * level, so the two must change together. MD5Final pads by calling MD5Update itself, while
 * MD5Transform reaches the block function without any counting or padding.
 */
#include "core/hash/md5.h"

#include <bit>
#include <cstring>

namespace Zelvarn {
namespace {

// Copying instead of dereferencing lets p have any alignment, which MD5Update needs because it
// passes the caller's bytes straight through.
inline uint32_t LoadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Each step adds the message word, the constant and every part of the round function that
// does not need b (the value the previous step made) first, so only one or two operations
// wait for b. G's two terms have no bits in common, so they can be added separately.
#define MD5_STEP_F(a, b, c, d, k, s, t) \
    a += w[k] + (t);                    \
    a += (d) ^ ((b) & ((c) ^ (d)));     \
    a = std::rotl(a, s) + (b)
// Takes b where d has a 1 bit and c where it has a 0. Like the other step macros it expands to
// three statements and reads w from the enclosing function, so it cannot stand as the body of an
// unbraced if.
#define MD5_STEP_G(a, b, c, d, k, s, t) \
    a += w[k] + (t) + ((c) & ~(d));     \
    a += (b) & (d);                     \
    a = std::rotl(a, s) + (b)
#define MD5_STEP_H(a, b, c, d, k, s, t) \
    a += w[k] + (t);                    \
    a += (b) ^ ((c) ^ (d));             \
    a = std::rotl(a, s) + (b)
#define MD5_STEP_I(a, b, c, d, k, s, t) \
    a += w[k] + (t);                    \
    a += (c) ^ ((b) | ~(d));            \
    a = std::rotl(a, s) + (b)

// Zero blocks leave the state unchanged; MD5Update relies on this when less than a block remains.
void TransformBlocks(uint32_t state[4], const uint8_t* p, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadLe32(p + 4 * i);
        // The state before the block is kept, because it is added back after the 64 steps.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // The arguments rotate by one place per step, so the word just written becomes the next
        // step's b: the first step writes a, and the second passes a in that position. After four
        // steps the names are back in place. This round takes the message words in order.
        MD5_STEP_F(a, b, c, d, 0, 7, 0xd76aa478);
        MD5_STEP_F(d, a, b, c, 1, 12, 0xe8c7b756);
        MD5_STEP_F(c, d, a, b, 2, 17, 0x242070db);
        MD5_STEP_F(b, c, d, a, 3, 22, 0xc1bdceee);
        MD5_STEP_F(a, b, c, d, 4, 7, 0xf57c0faf);
        MD5_STEP_F(d, a, b, c, 5, 12, 0x4787c62a);
        MD5_STEP_F(c, d, a, b, 6, 17, 0xa8304613);
        MD5_STEP_F(b, c, d, a, 7, 22, 0xfd469501);
        MD5_STEP_F(a, b, c, d, 8, 7, 0x698098d8);
        MD5_STEP_F(d, a, b, c, 9, 12, 0x8b44f7af);
        MD5_STEP_F(c, d, a, b, 10, 17, 0xffff5bb1);
        MD5_STEP_F(b, c, d, a, 11, 22, 0x895cd7be);
        MD5_STEP_F(a, b, c, d, 12, 7, 0x6b901122);
        MD5_STEP_F(d, a, b, c, 13, 12, 0xfd987193);
        MD5_STEP_F(c, d, a, b, 14, 17, 0xa679438e);
        MD5_STEP_F(b, c, d, a, 15, 22, 0x49b40821);

        // The word index now advances by 5 modulo 16: 1, 6, 11, 0 and so on.
        MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562);
        MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340);
        MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51);
        MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
        MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d);
        MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681);
        MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
        MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);
        MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
        MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);
        MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
        MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);
        MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
        MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9);
        MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

        // Here the index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
        MD5_STEP_H(a, b, c, d, 5, 4, 0xfffa3942);
        MD5_STEP_H(d, a, b, c, 8, 11, 0x8771f681);
        MD5_STEP_H(c, d, a, b, 11, 16, 0x6d9d6122);
        MD5_STEP_H(b, c, d, a, 14, 23, 0xfde5380c);
        MD5_STEP_H(a, b, c, d, 1, 4, 0xa4beea44);
        MD5_STEP_H(d, a, b, c, 4, 11, 0x4bdecfa9);
        MD5_STEP_H(c, d, a, b, 7, 16, 0xf6bb4b60);
        MD5_STEP_H(b, c, d, a, 10, 23, 0xbebfbc70);
        MD5_STEP_H(a, b, c, d, 13, 4, 0x289b7ec6);
        MD5_STEP_H(d, a, b, c, 0, 11, 0xeaa127fa);
        MD5_STEP_H(c, d, a, b, 3, 16, 0xd4ef3085);
        MD5_STEP_H(b, c, d, a, 6, 23, 0x04881d05);
        MD5_STEP_H(a, b, c, d, 9, 4, 0xd9d4d039);
        MD5_STEP_H(d, a, b, c, 12, 11, 0xe6db99e5);
        MD5_STEP_H(c, d, a, b, 15, 16, 0x1fa27cf8);
        MD5_STEP_H(b, c, d, a, 2, 23, 0xc4ac5665);

        // The index advances by 7 modulo 16: 0, 7, 14, 5, 12.
        MD5_STEP_I(a, b, c, d, 0, 6, 0xf4292244);
        MD5_STEP_I(d, a, b, c, 7, 10, 0x432aff97);
        MD5_STEP_I(c, d, a, b, 14, 15, 0xab9423a7);
        MD5_STEP_I(b, c, d, a, 5, 21, 0xfc93a039);
        MD5_STEP_I(a, b, c, d, 12, 6, 0x655b59c3);
        MD5_STEP_I(d, a, b, c, 3, 10, 0x8f0ccc92);
        MD5_STEP_I(c, d, a, b, 10, 15, 0xffeff47d);
        MD5_STEP_I(b, c, d, a, 1, 21, 0x85845dd1);
        MD5_STEP_I(a, b, c, d, 8, 6, 0x6fa87e4f);
        MD5_STEP_I(d, a, b, c, 15, 10, 0xfe2ce6e0);
        MD5_STEP_I(c, d, a, b, 6, 15, 0xa3014314);
        MD5_STEP_I(b, c, d, a, 13, 21, 0x4e0811a1);
        MD5_STEP_I(a, b, c, d, 4, 6, 0xf7537e82);
        MD5_STEP_I(d, a, b, c, 11, 10, 0xbd3af235);
        MD5_STEP_I(c, d, a, b, 2, 15, 0x2ad7d2bb);
        MD5_STEP_I(b, c, d, a, 9, 21, 0xeb86d391);

        // Without this addition the steps could be run backwards from the result. The sums also
        // serve as the starting state of the next block.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

}  // namespace

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    TransformBlocks(state, block, 1);
}

// The buffer is left unset, since its bytes are read only after 64 of them have been written.
void MD5Init(MD5Context* context) {
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const void* bytes, size_t length) {
    // Returning here keeps a null pointer with length 0 away from memcpy.
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Must be read before the count is advanced. The low word is enough, as a block's 512 bits
    // divide 2^32 evenly: 800 bits are 100 bytes, so 36 are buffered.
    const size_t used = (context->count[0] >> 3) & 63;

    const uint64_t bits =
        (uint64_t{context->count[1]} << 32 | context->count[0]) + (uint64_t{length} << 3);
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);

    if (used != 0) {
        const size_t take = 64 - used;
        // An exact fit goes on to be transformed, so the buffer is never left holding a full
        // block.
        if (length < take) {
            std::memcpy(context->buffer + used, p, length);
            return;
        }
        std::memcpy(context->buffer + used, p, take);
        TransformBlocks(context->state, context->buffer, 1);
        p += take;
        length -= take;
    }
    // Whole blocks straight from the caller's bytes; only the tail is buffered.
    TransformBlocks(context->state, p, length / 64);
    // With 150 bytes left, two blocks have been consumed, p moves by 128 and the last 22 bytes go
    // to the start of the buffer, which is empty at this point.
    p += length & ~size_t{63};
    length &= 63;
    if (length != 0) std::memcpy(context->buffer, p, length);
}

void MD5Final(MD5Context* context, uint8_t out[16]) {
    // The count is saved first because the padding passes through MD5Update, which advances it.
    uint8_t bitCount[8];
    StoreLe32(bitCount, context->count[0]);
    StoreLe32(bitCount + 4, context->count[1]);

    static const uint8_t kPadding[64] = {0x80};
    const size_t used = (context->count[0] >> 3) & 63;
    // Padding ends 8 bytes short of a block and is at least one byte long, so the 0x80 is always
    // written: 55 buffered bytes get 1, 56 get 64 and 63 get 57.
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    MD5Update(context, kPadding, padLength);
    // These 8 bytes complete the block, so this call runs the last transform and the state then
    // holds the digest.
    MD5Update(context, bitCount, 8);

    for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, context->state[i]);
    // A zeroed state is not the starting state, so the context needs MD5Init before another
    // message.
    std::memset(context, 0, sizeof(*context));
}

void MD5(uint8_t out[16], const void* bytes, size_t length) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes, length);
    MD5Final(&context, out);
}

}  // namespace Zelvarn
