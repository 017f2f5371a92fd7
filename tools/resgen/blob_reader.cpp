/*
 * Looks up locales, keys, codes and texts in two little-endian blob formats without copying the
 * blob. Open checks the header and that the fixed tables fit; offsets found inside those tables
 * are checked later, at the time of each read, by the helpers below. The readers keep a span and
 * return views of texts inside it, so the blob's bytes must outlive both.
 */
#include "blob_reader.h"

#include <cstring>

namespace resgen {
namespace {

// Offsets are 64-bit here so that adding counts read from the blob cannot wrap.
std::optional<uint32_t> U32(std::span<const uint8_t> b, uint64_t at) {
    // Testing the position first keeps the subtraction from wrapping, and comparing what is left
    // avoids an addition that could.
    if (at > b.size() || b.size() - at < 4) return std::nullopt;
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::optional<uint16_t> U16(std::span<const uint8_t> b, uint64_t at) {
    if (at > b.size() || b.size() - at < 2) return std::nullopt;
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

std::optional<std::string_view> CString(std::span<const uint8_t> b, uint64_t at) {
    if (at >= b.size()) return std::nullopt;
    // The NUL must lie inside the blob, or there is no answer; the view returned does not include
    // it.
    const void* nul = std::memchr(b.data() + at, 0, b.size() - at);
    if (!nul) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(b.data() + at),
                            static_cast<const uint8_t*>(nul) - (b.data() + at));
}

std::optional<std::string> Tag(std::span<const uint8_t> b, uint64_t at) {
    if (at > b.size() || b.size() - at < 4) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

}  // namespace

std::optional<StringTableReader> StringTableReader::Open(std::span<const uint8_t> blob) {
    if (blob.size() < 16 || std::memcmp(blob.data(), "Str\0", 4) != 0) return std::nullopt;
    if (U32(blob, 4) != 1u) return std::nullopt;
    StringTableReader reader(blob);
    reader.locales_ = *U32(blob, 8);
    reader.keys_ = *U32(blob, 12);
    // For example, 2 locales and 2 keys need 16 + 16 + 4 = 36 bytes. The 64-bit factors keep the
    // sum from wrapping even with the largest counts.
    if (16 + 8ull * reader.locales_ + 2ull * reader.keys_ > blob.size()) return std::nullopt;
    return reader;
}

std::optional<std::string> StringTableReader::Locale(uint32_t index) const {
    if (index >= locales_) return std::nullopt;
    return Tag(blob_, 16 + 8ull * index);
}

std::optional<std::string_view> StringTableReader::Key(uint32_t index) const {
    if (index >= keys_) return std::nullopt;
    // Key offsets count from the start of the blob, unlike text offsets, which count from their
    // locale's block.
    auto offset = U16(blob_, 16 + 8ull * locales_ + 2ull * index);
    if (!offset) return std::nullopt;
    return CString(blob_, *offset);
}

std::optional<std::string_view> StringTableReader::Text(std::string_view locale,
                                                        std::string_view key) const {
    std::optional<uint64_t> block;
    for (uint32_t l = 0; l < locales_ && !block; ++l)
        if (Locale(l) == locale) block = U32(blob_, 16 + 8ull * l + 4);
    if (!block) return std::nullopt;
    // A key's index also selects its text offset in the block. With a block at 48 and an offset of
    // 4, the text starts at 52.
    for (uint32_t k = 0; k < keys_; ++k) {
        if (Key(k) != key) continue;
        auto offset = U16(blob_, *block + 2ull * k);
        if (!offset) return std::nullopt;
        return CString(blob_, *block + *offset);
    }
    return std::nullopt;
}

std::optional<CatalogueReader> CatalogueReader::Open(std::span<const uint8_t> blob) {
    // The three name bytes are free; just the zero after them is checked.
    if (blob.size() < 12 || blob[3] != 0) return std::nullopt;
    CatalogueReader reader(blob);
    reader.locales_ = *U32(blob, 4);
    reader.codes_ = *U32(blob, 8);
    if (12 + 4ull * reader.codes_ + 8ull * reader.locales_ > blob.size()) return std::nullopt;
    return reader;
}

std::string CatalogueReader::Name() const {
    return std::string(reinterpret_cast<const char*>(blob_.data()),
                       strnlen(reinterpret_cast<const char*>(blob_.data()), 3));
}

std::optional<std::string> CatalogueReader::Locale(uint32_t index) const {
    if (index >= locales_) return std::nullopt;
    // The locale table follows the codes, so its start depends on their count: with 2 codes it
    // begins at 12 + 8 = 20.
    return Tag(blob_, 12 + 4ull * codes_ + 8ull * index);
}

std::optional<uint32_t> CatalogueReader::Code(uint32_t index) const {
    if (index >= codes_) return std::nullopt;
    return U32(blob_, 12 + 4ull * index);
}

std::optional<std::string_view> CatalogueReader::Text(std::string_view locale,
                                                      uint32_t code) const {
    std::optional<uint64_t> table;
    for (uint32_t l = 0; l < locales_ && !table; ++l)
        if (Locale(l) == locale) table = U32(blob_, 12 + 4ull * codes_ + 8ull * l + 4);
    if (!table) return std::nullopt;
    for (uint32_t c = 0; c < codes_; ++c) {
        if (Code(c) != code) continue;
        // Offsets are 32 bits wide here and count from the text table, which several locales may
        // share.
        auto offset = U32(blob_, *table + 4ull * c);
        if (!offset) return std::nullopt;
        return CString(blob_, *table + *offset);
    }
    return std::nullopt;
}

}  // namespace resgen
