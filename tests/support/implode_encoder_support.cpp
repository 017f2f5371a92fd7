/*
 * Writes implode streams for tests and offers a simple compressor built on the writer. Implode
 * finds repeats through hash chains and hands each copy or literal to ImplodeWriter, which turns
 * it into codes and extra bits from the compression tables. All of that passes through Bits, which
 * gathers bits in pending_ and moves full bytes to out_, after the two header bytes the
 * constructor put there.
 */
#include "support/implode_encoder_support.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "compression/implode_tables.h"

namespace zvtest {
namespace {

using System_QComp::Implode::StreamCode;

const std::array<StreamCode, 256>& Literals() {
    static const auto codes = System_QComp::Implode::LiteralCodes();
    return codes;
}
const std::array<StreamCode, 16>& Lengths() {
    static const auto codes = System_QComp::Implode::LengthCodes();
    return codes;
}
const std::array<StreamCode, 64>& Distances() {
    static const auto codes = System_QComp::Implode::DistanceCodes();
    return codes;
}

constexpr uint32_t kMaxLength = 518;

}  // namespace

ImplodeWriter::ImplodeWriter(int literalMode, int dictionaryBits)
    : literalMode_(literalMode), dictionaryBits_(dictionaryBits) {
    out_.push_back(static_cast<char>(literalMode));
    out_.push_back(static_cast<char>(dictionaryBits));
}

// Bits(1, 1) then Bits(2, 2) on an empty byte leaves pending_ at 5: bit 0, then a zero, then bit
// 2. A count of 0 writes nothing, which symbols without extra bits rely on.
void ImplodeWriter::Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        pending_ |= ((value >> i) & 1u) << pendingBits_;
        if (++pendingBits_ == 8) {
            out_.push_back(static_cast<char>(pending_));
            pending_ = 0;
            pendingBits_ = 0;
        }
    }
}

void ImplodeWriter::Literal(uint8_t byte) {
    // The leading bit tells a literal (0) from a copy (1, written in Length).
    Bits(0, 1);
    if (literalMode_ == 0) {
        Bits(byte, 8);
    } else {
        const StreamCode code = Literals()[byte];
        Bits(code.bits, code.length);
    }
}

void ImplodeWriter::Length(uint32_t length) {
    using System_QComp::Implode::kLengthBase;
    using System_QComp::Implode::kLengthExtraBits;
    for (int symbol = 0; symbol < 16; ++symbol) {
        const uint32_t base = kLengthBase[symbol];
        const uint32_t span = 1u << kLengthExtraBits[symbol];
        // A symbol covers base to base + span - 1. With base 10 and 1 extra bit, length 11 is the
        // symbol followed by a 1.
        if (length >= base && length < base + span) {
            Bits(1, 1);
            Bits(Lengths()[symbol].bits, Lengths()[symbol].length);
            Bits(length - base, kLengthExtraBits[symbol]);
            return;
        }
    }
    throw std::invalid_argument("implode copy length out of range");
}

void ImplodeWriter::Copy(uint32_t length, uint32_t distance) {
    if (length < 2 || length > kMaxLength) throw std::invalid_argument("implode copy length");
    // The low bits of the distance go out raw and the rest picks one of 64 codes. Distance 100
    // gives d = 99: for length 2 that is code 24 and low bits 3; with dictionaryBits 4 and a
    // longer copy, code 6 and low bits 3.
    const int shift = length == 2 ? 2 : dictionaryBits_;
    const uint32_t d = distance - 1;
    // Checked before Length, so a rejected copy leaves the stream unchanged.
    if (distance == 0 || (d >> shift) >= 64) throw std::invalid_argument("implode distance");
    Length(length);
    const StreamCode code = Distances()[d >> shift];
    Bits(code.bits, code.length);
    Bits(d & ((1u << shift) - 1), shift);
}

void ImplodeWriter::End() {
    // Goes straight to Length because Copy refuses 519 and the end code carries no distance.
    Length(519);
}

std::string ImplodeWriter::bytes() const {
    std::string result = out_;
    // The padding goes into the returned string only, so writing can go on mid-byte afterwards.
    if (pendingBits_ != 0) result.push_back(static_cast<char>(pending_));
    return result;
}

std::string Implode(std::string_view data, int literalMode, int dictionaryBits, bool withEnd) {
    ImplodeWriter writer(literalMode, dictionaryBits);
    const uint32_t window = 64u << dictionaryBits;
    const size_t n = data.size();
    constexpr int kHashBits = 14;
    std::vector<int64_t> head(1 << kHashBits, -1);
    std::vector<int64_t> previous(n, -1);
    auto hash = [&](size_t i) {
        // The casts stop bytes of 0x80 and above from being sign-extended over the others.
        const uint32_t v = static_cast<uint8_t>(data[i]) << 16 |
                           static_cast<uint8_t>(data[i + 1]) << 8 |
                           static_cast<uint8_t>(data[i + 2]);
        return (v * 2654435761u) >> (32 - kHashBits);
    };
    auto insert = [&](size_t i) {
        // The hash reads three bytes, so the last two positions cannot be entered.
        if (i + 2 >= n) return;
        const uint32_t h = hash(i);
        previous[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    };

    size_t pos = 0;
    while (pos < n) {
        uint32_t bestLength = 0;
        uint32_t bestDistance = 0;
        if (pos + 2 < n) {
            int64_t candidate = head[hash(pos)];
            for (int steps = 0; candidate >= 0 && steps < 32; ++steps) {
                const size_t distance = pos - static_cast<size_t>(candidate);
                // Chains run from newest to oldest, so once one candidate is too far back, the
                // rest are too.
                if (distance > window) break;
                uint32_t length = 0;
                // A match may run past pos into its own output: in "aaaa" the first byte is a
                // literal and the rest is a copy of length 3 at distance 1.
                while (length < kMaxLength && pos + length < n &&
                       data[candidate + length] == data[pos + length])
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = static_cast<uint32_t>(distance);
                }
                candidate = previous[candidate];
            }
        }
        // A hash collision can yield a match of 2 at a distance Copy would refuse, so short
        // results are dropped and pairs searched afresh within 256.
        if (bestLength < 3) {
            bestLength = 0;
            if (pos + 1 < n) {
                for (uint32_t distance = 1; distance <= 256 && distance <= pos; ++distance) {
                    if (data[pos - distance] == data[pos] &&
                        data[pos - distance + 1] == data[pos + 1]) {
                        bestLength = 2;
                        bestDistance = distance;
                        break;
                    }
                }
            }
        }
        if (bestLength >= 2) {
            writer.Copy(bestLength, bestDistance);
            // Positions inside the copy are entered too, so later matches can start there.
            for (uint32_t i = 0; i < bestLength; ++i) insert(pos + i);
            pos += bestLength;
        } else {
            writer.Literal(static_cast<uint8_t>(data[pos]));
            insert(pos);
            ++pos;
        }
    }
    if (withEnd) writer.End();
    return writer.bytes();
}

}  // namespace zvtest
