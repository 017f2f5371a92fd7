/*
 * Rebuilds a target from a source and a BSDIFF40 body, and unpacks the zero-run packing such a
 * body may be wrapped in. ApplyBsdiffBody checks the header and the block sizes, then follows the
 * control triples, which take bytes from the diff and extra blocks and move through the source.
 * UnpackBsd0 is a separate earlier step whose output can serve as the body. Lengths read from the
 * input are checked against what remains before they are used, and a failed apply can leave the
 * target partly written.
 */
#include "patch/bsdiff.h"

#include <algorithm>
#include <cstring>

#include "core/memory/memory.h"

namespace Zelvarn::Patch {
namespace {

constexpr uint64_t kHeaderSize = 32;
constexpr uint64_t kTripleSize = 12;
constexpr char kMagic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

}  // namespace

// Assembled byte by byte, so neither alignment nor host byte order matters. The bytes 05 00 00 80
// give raw 0x80000005, magnitude 5 and the result -5. Negating in 64 bits cannot overflow.
int64_t ReadSignMagnitude(const uint8_t* bytes) {
    const uint32_t raw = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 |
                         static_cast<uint32_t>(bytes[3]) << 24;
    const int64_t magnitude = raw & 0x7FFFFFFF;
    return (raw & 0x80000000u) != 0 ? -magnitude : magnitude;
}

bool ApplyBsdiffBody(const uint8_t* body, uint64_t bodyLength, uint8_t* target,
                     uint64_t targetLength, const uint8_t* source, uint64_t sourceLength) {
    if (bodyLength < kHeaderSize || std::memcmp(body, kMagic, sizeof(kMagic)) != 0) return false;
    // Header fields are 8 bytes apart, but only the low 4 bytes of each are read.
    const int64_t controlLength = ReadSignMagnitude(body + 8);
    const int64_t diffLength = ReadSignMagnitude(body + 16);
    const int64_t newSize = ReadSignMagnitude(body + 24);
    if (controlLength < 0 || diffLength < 0) return false;
    if (newSize < 0 || static_cast<uint64_t>(newSize) != targetLength) return false;
    // The blocks must lie inside the body.
    const uint64_t blocks = bodyLength - kHeaderSize;
    // The control length is tested first, so the subtraction in the second test cannot wrap.
    if (static_cast<uint64_t>(controlLength) > blocks ||
        static_cast<uint64_t>(diffLength) > blocks - controlLength)
        return false;
    // The extra block has no length field: it is whatever follows the other two.
    const uint64_t extraLength = blocks - controlLength - diffLength;
    const uint8_t* control = body + kHeaderSize;
    const uint8_t* diff = control + controlLength;
    const uint8_t* extra = diff + diffLength;

    int64_t newPosition = 0;
    int64_t oldPosition = 0;
    uint64_t controlPosition = 0;
    uint64_t diffPosition = 0;
    uint64_t extraPosition = 0;
    // A triple with x and y both 0 writes nothing but still uses up 12 control bytes, so the loop
    // ends in any case.
    while (newPosition < newSize) {
        if (static_cast<uint64_t>(controlLength) - controlPosition < kTripleSize) return false;
        const int64_t x = ReadSignMagnitude(control + controlPosition);
        const int64_t y = ReadSignMagnitude(control + controlPosition + 4);
        const int64_t z = ReadSignMagnitude(control + controlPosition + 8);
        controlPosition += kTripleSize;

        // Comparing with the room left, rather than adding x to the position, avoids overflow and
        // keeps the copy inside the target.
        if (x < 0 || x > newSize - newPosition) return false;
        if (static_cast<uint64_t>(x) > static_cast<uint64_t>(diffLength) - diffPosition)
            return false;
        uint8_t* out = target + newPosition;
        std::memcpy(out, diff + diffPosition, static_cast<size_t>(x));
        // Only the part of [oldPosition, oldPosition + x) inside the source is added.
        const int64_t from = std::max<int64_t>(0, -oldPosition);
        // With oldPosition -3, x 10 and a 5-byte source, from is 3 and to is 8: out[3] to out[7]
        // get source[0] to source[4] added, and the other bytes stay plain diff bytes.
        const int64_t to = std::min<int64_t>(x, static_cast<int64_t>(sourceLength) - oldPosition);
        for (int64_t i = from; i < to; ++i)
            out[i] = static_cast<uint8_t>(out[i] + source[oldPosition + i]);
        diffPosition += x;
        newPosition += x;
        oldPosition += x;

        if (y < 0 || y > newSize - newPosition) return false;
        if (static_cast<uint64_t>(y) > extraLength - extraPosition) return false;
        std::memcpy(target + newPosition, extra + extraPosition, static_cast<size_t>(y));
        extraPosition += y;
        newPosition += y;
        // z is signed and has no range check, so the position may leave the source; the clamping
        // above handles that.
        oldPosition += z;
    }
    return controlPosition == static_cast<uint64_t>(controlLength) &&
           diffPosition == static_cast<uint64_t>(diffLength) && extraPosition == extraLength;
}

// Reached by the control 0x7F, a single byte that stands for 128 zeros. Literals take more packed
// bytes than they produce.
constexpr uint64_t kMaxBsd0Expansion = 128;

void FreeMemory::operator()(uint8_t* p) const {
    Zelvarn::Memory::Free(p);
}

UnpackedBody UnpackBsd0(const uint8_t* packed, uint64_t packedLength, uint32_t unpackedSize) {
    // No packed byte unpacks to more than 128 bytes: a larger size cannot come from the input,
    // and would only have a damaged patch allocate and zero up to 4 GiB.
    if (unpackedSize == 0 || unpackedSize > packedLength * kMaxBsd0Expansion) return nullptr;
    // Zero-filled: whatever the input does not reach reads as zero, never as stale memory.
    UnpackedBody out(static_cast<uint8_t*>(Zelvarn::Memory::Allocate(
        unpackedSize, Zelvarn::Memory::kZeroFill, nullptr, "BSD0 unpack")));
    if (!out) return nullptr;
    uint8_t* data = out.get();
    uint64_t produced = 0;
    uint64_t position = 0;
    while (position < packedLength && produced < unpackedSize) {
        const uint8_t control = packed[position++];
        // Both 0x02 and 0x82 give a count of 3: the first skips three zeros, the second copies
        // three literals.
        uint64_t count = (control & 0x7Fu) + 1;
        count = std::min<uint64_t>(count, unpackedSize - produced);
        if (control & 0x80) {
            // A literal run cut short by the end of the input copies what is there, and the loop
            // then ends.
            count = std::min<uint64_t>(count, packedLength - position);
            std::memcpy(data + produced, packed + position, static_cast<size_t>(count));
            position += count;
        }
        produced += count;  // zeros are already there
    }
    return out;
}

}  // namespace Zelvarn::Patch
