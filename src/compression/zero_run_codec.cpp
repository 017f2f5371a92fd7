/*
 * Packs runs of zero bytes behind a 4-byte big-endian count of the plain size, and unpacks them
 * again. The compressor repeatedly measures a literal stretch and the zeros after it, sends both
 * as controls through ZeroRunWriter, and closes with one control for the last bytes. It signals
 * failure by leaving *length at the capacity, so its early returns need no other report. The
 * decompressor returns its success directly.
 */
#include <cstring>

#include "compression/codecs.h"

namespace System_QComp {
namespace {

// Control bytes: bit 7 set, (c & 0x7F) + 1 literals follow; clear, (c & 0x7F) + 3 zeros.
constexpr uint32_t kMaxLiterals = 128;
constexpr uint32_t kMinZeros = 3;
constexpr uint32_t kMaxZeros = 130;

// Output that refuses a control and its data unless they end strictly before the capacity.
class ZeroRunWriter {
  public:
    ZeroRunWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

    bool Put(uint8_t control, const uint8_t* data, uint32_t count) {
        // The sum is made in 64 bits so that it cannot wrap. Refusing equality keeps a successful
        // length below the capacity, which is how a caller tells success from failure.
        if (failed_ || static_cast<uint64_t>(position_) + 1 + count >= capacity_) {
            failed_ = true;
            return false;
        }
        out_[position_++] = control;
        if (count != 0) std::memcpy(out_ + position_, data, count);
        position_ += count;
        return true;
    }
    uint32_t position() const { return position_; }
    bool failed() const { return failed_; }

  private:
    uint8_t* out_;
    uint32_t capacity_;
    // Starts behind the 4-byte count, which ZeroRunCompress writes itself.
    uint32_t position_ = 4;
    bool failed_ = false;
};

}  // namespace

void ZeroRunCompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                     bool* checksum, int /*level*/) {
    if (checksum != nullptr) *checksum = true;
    const uint32_t capacity = *length;
    if (capacity <= 4) return;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const uint32_t n = sourceLength;
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
    ZeroRunWriter writer(out, capacity);

    uint32_t p = 0;
    // n > 3 is tested first because n - 3 would wrap for shorter inputs. At most 3 bytes are left
    // over for the tail.
    while (n > 3 && p < n - 3) {
        // Zeros shorter than a run stay inside the literal stretch.
        uint32_t literalEnd = p;  // one past the last non-zero byte seen
        uint32_t zeros = 0;
        uint32_t scan = p;
        for (; scan < n; ++scan) {
            if (in[scan] == 0) {
                ++zeros;
                continue;
            }
            // Only a non-zero byte ends a run, so zeros holds its full length here. Shorter gaps
            // are absorbed when literalEnd moves past them.
            if (zeros >= kMinZeros) break;
            zeros = 0;
            literalEnd = scan + 1;
        }
        uint32_t literals = literalEnd - p;
        // 129 literals are kept out of this loop and go as 1 + 128, while 130 go as 128 + 2.
        while (literals > kMaxLiterals + 1) {
            if (!writer.Put(0xFF, in + p, kMaxLiterals)) return;
            p += kMaxLiterals;
            literals -= kMaxLiterals;
        }
        if (literals == kMaxLiterals + 1) {
            if (!writer.Put(0x80, in + p, 1)) return;
            p += 1;
            literals -= 1;
        }
        if (literals != 0) {
            if (!writer.Put(static_cast<uint8_t>((literals - 1) | 0x80), in + p, literals)) return;
            p += literals;
        }
        // Above 133, taking 130 leaves at least 4 zeros, still a codable run. For 131, taking 130
        // would leave a single zero, so the next step takes 3 first and leaves 128.
        while (zeros > kMaxZeros + kMinZeros) {
            if (!writer.Put(0x7F, nullptr, 0)) return;
            p += kMaxZeros;
            zeros -= kMaxZeros;
        }
        if (zeros > kMaxZeros) {
            if (!writer.Put(0x00, nullptr, 0)) return;
            p += kMinZeros;
            zeros -= kMinZeros;
        }
        // Fewer than 3 zeros here means the scan reached the end of the input; p is then past n -
        // 3 and the loop ends.
        if (zeros >= kMinZeros) {
            if (!writer.Put(static_cast<uint8_t>(zeros - kMinZeros), nullptr, 0)) return;
            p += zeros;
        }
    }
    // The decoder clamps runs to the declared size, which makes both tail forms exact.
    const uint32_t left = n - p;
    if (left != 0) {
        bool allZero = true;
        for (uint32_t i = p; i < n; ++i) allZero = allZero && in[i] == 0;
        if (allZero) {
            if (!writer.Put(0x7F, nullptr, 0)) return;
        } else if (!writer.Put(0xFF, in + p, left)) {
            return;
        }
    }
    *length = writer.position();
}

bool ZeroRunDecompress(void* destination, uint32_t* length, const void* source,
                       uint32_t sourceLength) {
    // Needs the count and at least one control, so the 4 bytes coded for an empty input do not
    // decode.
    if (sourceLength < 5) return false;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const uint32_t declared = static_cast<uint32_t>(in[0]) << 24 |
                              static_cast<uint32_t>(in[1]) << 16 |
                              static_cast<uint32_t>(in[2]) << 8 | in[3];
    if (declared > *length) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t produced = 0;
    uint32_t position = 4;
    while (position < sourceLength && produced < declared) {
        const uint8_t control = in[position++];
        const uint32_t missing = declared - produced;
        if (control & 0x80) {
            uint32_t count = (control & 0x7Fu) + 1;
            if (count > missing) count = missing;
            // The count is clamped before this check, so a tail of 0xFF with 2 data bytes passes
            // when 2 bytes are missing. position never exceeds sourceLength, so the subtraction
            // cannot wrap.
            if (sourceLength - position < count) return false;
            std::memcpy(out + produced, in + position, count);
            position += count;
            produced += count;
        } else {
            uint32_t count = (control & 0x7Fu) + kMinZeros;
            if (count > missing) count = missing;
            std::memset(out + produced, 0, count);
            produced += count;
        }
    }
    // A stream that ends before its declared size would leave stale bytes behind.
    if (produced != declared) return false;
    *length = declared;
    return true;
}

}  // namespace System_QComp
