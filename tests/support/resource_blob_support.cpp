/*
 * Lays out two little-endian binary formats in a growing byte vector. Each builder first sizes the
 * fixed header and tables, then appends zero-terminated texts and patches their offsets into the
 * reserved slots.
 */
#include "support/resource_blob_support.h"

#include <cstring>
#include <stdexcept>

namespace zvtest {

namespace {

void PutU16(std::vector<uint8_t>& blob, size_t at, size_t value) {
    // Throws rather than truncating: 0x10000 would otherwise be stored as 0 and point at the
    // blob's start.
    if (value > 0xFFFF) throw std::length_error("string table offset beyond 16 bits");
    blob[at] = static_cast<uint8_t>(value);
    blob[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& blob, size_t at, size_t value) {
    for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t AppendText(std::vector<uint8_t>& blob, const std::string& text) {
    const size_t at = blob.size();
    blob.insert(blob.end(), text.begin(), text.end());
    blob.push_back(0);
    return at;
}

// Always fills four bytes: "de" is padded with two spaces, and anything past the fourth character
// is dropped.
void PutTag(std::vector<uint8_t>& blob, size_t at, const std::string& tag) {
    for (size_t i = 0; i < 4; ++i) blob[at + i] = i < tag.size() ? tag[i] : ' ';
}

}  // namespace

std::vector<uint8_t> BuildStringTableBlob(const std::vector<std::string>& locales,
                                          const std::vector<std::string>& keys,
                                          const std::vector<std::vector<std::string>>& texts) {
    const size_t localeTable = 16;
    // With 2 locales and 3 keys the key offsets start at 16 + 16 = 32 and the first key text at
    // 38.
    const size_t keyOffsets = localeTable + 8 * locales.size();
    std::vector<uint8_t> blob(keyOffsets + 2 * keys.size());
    // Four bytes, so the literal's terminating zero is copied as well.
    std::memcpy(blob.data(), "Str", 4);
    PutU32(blob, 4, 1);
    PutU32(blob, 8, locales.size());
    PutU32(blob, 12, keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
        PutU16(blob, keyOffsets + 2 * k, AppendText(blob, keys[k]));
    for (size_t l = 0; l < locales.size(); ++l) {
        const size_t block = blob.size();
        PutTag(blob, localeTable + 8 * l, locales[l]);
        PutU32(blob, localeTable + 8 * l + 4, block);
        // The offset slots must exist before any text is appended, or the texts would take their
        // place. Text offsets count from the block, unlike key offsets, which count from the
        // blob's start.
        blob.resize(block + 2 * keys.size());
        for (size_t k = 0; k < keys.size(); ++k)
            PutU16(blob, block + 2 * k, AppendText(blob, texts.at(l).at(k)) - block);
    }
    return blob;
}

std::vector<uint8_t> BuildCatalogueBlob(const std::string& name, const std::vector<uint32_t>& codes,
                                        const std::vector<CatalogueLocale>& locales,
                                        const std::vector<std::vector<std::string>>& textTables) {
    // With 2 codes and 1 locale, the locale table starts at 20 and the first text table at 28; its
    // first text lies at 36 and is stored as 8.
    const size_t localeTable = 12 + 4 * codes.size();
    std::vector<uint8_t> blob(localeTable + 8 * locales.size());
    for (size_t i = 0; i < 3 && i < name.size(); ++i) blob[i] = name[i];
    PutU32(blob, 4, locales.size());
    PutU32(blob, 8, codes.size());
    for (size_t c = 0; c < codes.size(); ++c) PutU32(blob, 12 + 4 * c, codes[c]);
    std::vector<size_t> tableOffsets;
    for (const auto& table : textTables) {
        const size_t start = blob.size();
        tableOffsets.push_back(start);
        blob.resize(start + 4 * codes.size());
        for (size_t c = 0; c < codes.size(); ++c)
            PutU32(blob, start + 4 * c, AppendText(blob, table.at(c)) - start);
    }
    for (size_t l = 0; l < locales.size(); ++l) {
        PutTag(blob, localeTable + 8 * l, locales[l].tag);
        // Locales naming the same table get the same offset; an index outside textTables throws.
        PutU32(blob, localeTable + 8 * l + 4, tableOffsets.at(locales[l].table));
    }
    return blob;
}

}  // namespace zvtest
