/*
 * Decodes implode streams by reading a two-byte header, then looping over one-bit flags that
 * choose between a literal and a copy from earlier output. Bits come from BitReader, which asks
 * the ImplodeInput for more data only when its own chunk is used up, and coded symbols are looked
 * up in tables built from the fixed codes. Decoded bytes collect in a ring window that serves both
 * as copy history and as output buffer, so it is passed on each time it fills and once more after
 * the end code. ImplodeDecompress runs the loop over plain memory.
 */
#include "compression/implode_decoder.h"

#include <array>
#include <cstring>

#include "compression/codecs.h"
#include "compression/implode_tables.h"

namespace System_QComp::Implode {
namespace {

// Must stay a power of two because positions wrap with a mask. The farthest distance, (63 << 6) +
// 63 + 1 = 4096, just fits.
constexpr uint32_t kWindowSize = 4096;

// A table indexed by the next `bits` stream bits: the symbol and its code length.
template <int Symbols, int Bits>
struct DecodeTable {
    struct Entry {
        uint16_t symbol;
        uint8_t length;
    };
    std::array<Entry, 1u << Bits> entries{};

    explicit DecodeTable(const std::array<StreamCode, Symbols>& codes) {
        for (int symbol = 0; symbol < Symbols; ++symbol) {
            const StreamCode code = codes[symbol];
            // Every index whose low bits equal the code gets the same entry, so whatever follows
            // the code does not matter. The 2-bit code 0b11 in the 7-bit table fills 32 entries:
            // 3, 7, 11 and so on up to 127.
            for (uint32_t rest = 0; rest < (1u << (Bits - code.length)); ++rest)
                entries[code.bits | (rest << code.length)] = {static_cast<uint16_t>(symbol),
                                                              code.length};
        }
    }
};

struct Tables {
    DecodeTable<kLiteralSymbols, kMaxLiteralBits> literals{LiteralCodes()};
    DecodeTable<kLengthSymbols, kMaxLengthBits> lengths{LengthCodes()};
    DecodeTable<kDistanceSymbols, kMaxDistanceBits> distances{DistanceCodes()};
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

class BitReader {
  public:
    explicit BitReader(ImplodeInput& input) : input_(input) {}

    // Makes at least count (<= 32) bits available; false when the input ran out first. Bits
    // past the input's end read as zero so a peek near the end can still look ahead.
    bool Need(uint32_t count) {
        while (available_ < count) {
            if (position_ == size_ && !Refill()) return false;
            // New bytes go above the bits already held, so reading starts at the least significant
            // bit. A byte is added only while fewer than 32 bits are held, so at most 39 are in
            // use.
            buffer_ |= static_cast<uint64_t>(data_[position_++]) << available_;
            available_ += 8;
        }
        return true;
    }
    // Up to 32 bits ahead, padded with zeros past the end of the input.
    uint32_t Peek(uint32_t count) {
        while (available_ < count && (position_ < size_ || Refill())) {
            buffer_ |= static_cast<uint64_t>(data_[position_++]) << available_;
            available_ += 8;
        }
        return static_cast<uint32_t>(buffer_ & ((1ull << count) - 1));
    }
    uint32_t available() const { return available_; }
    void Drop(uint32_t count) {
        buffer_ >>= count;
        available_ -= count;
    }
    bool Bits(uint32_t count, uint32_t* value) {
        if (!Need(count)) return false;
        *value = static_cast<uint32_t>(buffer_ & ((1ull << count) - 1));
        Drop(count);
        return true;
    }

  private:
    bool Refill() {
        if (ended_) return false;
        position_ = 0;
        size_ = input_.Read(&data_);
        if (size_ == 0) ended_ = true;
        return size_ != 0;
    }

    ImplodeInput& input_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    uint64_t buffer_ = 0;
    uint32_t available_ = 0;
    bool ended_ = false;
};

template <typename Table>
bool DecodeSymbol(BitReader& reader, const Table& table, int maxBits, uint32_t* symbol) {
    const uint32_t peek = reader.Peek(maxBits);
    const auto& entry = table.entries[peek];
    // The peek may have matched padding. With three zero bits left, the length table finds the
    // 7-bit all-zero code, and 7 > 3 reports the end of input instead.
    if (entry.length > reader.available()) return false;
    reader.Drop(entry.length);
    *symbol = entry.symbol;
    return true;
}

}  // namespace

int DecodeImplode(ImplodeInput& input, ImplodeOutput& output) {
    const Tables& tables = GetTables();
    BitReader reader(input);
    uint32_t literalMode = 0;
    uint32_t dictionaryBits = 0;
    if (!reader.Bits(8, &literalMode)) return kImplodeInputEnded;
    if (literalMode > 1) return kImplodeBadLiteralMode;
    if (!reader.Bits(8, &dictionaryBits)) return kImplodeInputEnded;
    if (dictionaryBits < 4 || dictionaryBits > 6) return kImplodeBadDictionary;

    uint8_t window[kWindowSize];
    uint32_t position = 0;  // in the window
    uint64_t total = 0;     // bytes decoded so far
    // Handing over a full window does not clear it, so later copies can still reach those bytes.
    auto put = [&](uint8_t byte) {
        window[position++] = byte;
        ++total;
        if (position == kWindowSize) {
            position = 0;
            return output.Write(window, kWindowSize);
        }
        return true;
    };

    for (;;) {
        uint32_t isCopy = 0;
        if (!reader.Bits(1, &isCopy)) return kImplodeInputEnded;
        if (isCopy == 0) {
            uint32_t literal = 0;
            const bool ok = literalMode == 0
                                ? reader.Bits(8, &literal)
                                : DecodeSymbol(reader, tables.literals, kMaxLiteralBits, &literal);
            if (!ok) return kImplodeInputEnded;
            if (!put(static_cast<uint8_t>(literal))) return kImplodeOutputRefused;
            continue;
        }
        uint32_t lengthSymbol = 0;
        uint32_t extra = 0;
        if (!DecodeSymbol(reader, tables.lengths, kMaxLengthBits, &lengthSymbol) ||
            !reader.Bits(kLengthExtraBits[lengthSymbol], &extra))
            return kImplodeInputEnded;
        const uint32_t length = kLengthBase[lengthSymbol] + extra;
        // Symbol 15 with all eight extra bits set gives 264 + 255 = 519. No distance follows it,
        // so this test has to come before the distance is read.
        if (length == kEndOfStreamLength) break;

        uint32_t distanceSymbol = 0;
        uint32_t low = 0;
        // Two-byte copies have only 2 low distance bits, which limits them to (63 << 2) + 3 + 1 =
        // 256 bytes back.
        const uint32_t shift = length == 2 ? 2 : dictionaryBits;
        if (!DecodeSymbol(reader, tables.distances, kMaxDistanceBits, &distanceSymbol) ||
            !reader.Bits(shift, &low))
            return kImplodeInputEnded;
        const uint32_t distance = (distanceSymbol << shift) + low + 1;
        // Also keeps copies away from window bytes that have not been written yet.
        if (distance > total) return kImplodeBadDistance;
        uint32_t from = (position - distance) & (kWindowSize - 1);
        // Going byte by byte lets a copy read what it has just written: after "a", distance 1 and
        // length 4 add "aaaa". At distance 4096 each byte is read before put overwrites the same
        // slot.
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t byte = window[from];
            from = (from + 1) & (kWindowSize - 1);
            if (!put(byte)) return kImplodeOutputRefused;
        }
    }
    // Position 0 means nothing is pending, as put has already passed on the last full window.
    if (position != 0 && !output.Write(window, position)) return kImplodeOutputRefused;
    return kImplodeOk;
}

size_t MemoryImplodeInput::Read(const uint8_t** data) {
    if (given_) return 0;
    given_ = true;
    ++handedOut_;
    *data = data_;
    return size_;
}

bool MemoryImplodeOutput::Write(const uint8_t* data, size_t count) {
    if (count > capacity_ - written_) return false;
    std::memcpy(data_ + written_, data, count);
    written_ += count;
    return true;
}

}  // namespace System_QComp::Implode

namespace System_QComp {

void ImplodeCompress(void*, uint32_t*, const void*, uint32_t, bool* checksum, int) {
    // Never written: *length stays at its capacity, so the pass always fails.
    if (checksum != nullptr) *checksum = true;
}

// *length holds the capacity on entry and the decoded size on success. On failure it keeps its
// value, though the destination may already hold some windows.
bool ImplodeDecompress(void* destination, uint32_t* length, const void* source,
                       uint32_t sourceLength) {
    Implode::MemoryImplodeInput input(source, sourceLength);
    Implode::MemoryImplodeOutput output(destination, *length);
    if (Implode::DecodeImplode(input, output) != Implode::kImplodeOk) return false;
    *length = static_cast<uint32_t>(output.written());
    return true;
}

}  // namespace System_QComp
