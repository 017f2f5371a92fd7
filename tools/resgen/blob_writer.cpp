/*
 * Builds two binary resource formats from a table of texts, with a fixed header and tables first
 * and the variable-length data after them. Each writer sizes the fixed part at once, appends to
 * the end of the vector and fills in offsets as positions become known. Texts gather in a separate
 * buffer, so a text's offset is the size of its offset table plus its position in that buffer. On
 * failure the blob may hold unfinished contents, and the reason is added to the diagnostics.
 */
#include "blob_writer.h"

#include <map>
#include <string>

namespace resgen {
namespace {

// Overwrites bytes that must already exist. Bits above the low 16 are dropped, so callers test the
// value against 0xFFFF first.
void PutU16(std::vector<uint8_t>* out, size_t at, uint32_t value) {
    (*out)[at] = static_cast<uint8_t>(value);
    (*out)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads four characters, so the tag must have that many.
void PutTag(std::vector<uint8_t>* out, size_t at, const std::string& tag) {
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(tag[i]);
}

// Appends the text with its NUL and answers where it starts. Equal texts of one block share
// their bytes: several codes carry the same advice.
size_t AppendText(std::vector<uint8_t>* out, std::map<std::string, size_t>* written,
                  const std::string& text) {
    auto it = written->find(text);
    if (it != written->end()) return it->second;
    const size_t at = out->size();
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
    written->emplace(text, at);
    return at;
}

}  // namespace

bool WriteStringTable(const TextTable& table, std::vector<uint8_t>* blob,
                      Diagnostics* diagnostics) {
    const size_t localeCount = table.spec.locales.size();
    const size_t keyCount = table.keys.size();
    std::vector<uint8_t>& out = *blob;
    out.assign(16 + 8 * localeCount + 2 * keyCount, 0);
    out[0] = 'S', out[1] = 't', out[2] = 'r', out[3] = 0;
    PutU32(&out, 4, 1);
    PutU32(&out, 8, static_cast<uint32_t>(localeCount));
    PutU32(&out, 12, static_cast<uint32_t>(keyCount));

    const size_t keyOffsets = 16 + 8 * localeCount;
    for (size_t k = 0; k < keyCount; ++k) {
        const size_t at = out.size();
        // Key offsets are 16-bit and count from the start of the blob, so the header and locale
        // table use up part of the range.
        if (at > 0xFFFF) {
            diagnostics->push_back("string table: key names pass 64 KiB");
            return false;
        }
        PutU16(&out, keyOffsets + 2 * k, static_cast<uint32_t>(at));
        out.insert(out.end(), table.keys[k].begin(), table.keys[k].end());
        out.push_back(0);
    }

    for (size_t l = 0; l < localeCount; ++l) {
        const std::string& locale = table.spec.locales[l];
        const size_t block = out.size();
        PutTag(&out, 16 + 8 * l, locale);
        PutU32(&out, 16 + 8 * l + 4, static_cast<uint32_t>(block));
        // Space for the offsets comes before the texts. The map below is new for each locale,
        // because a position is valid only within its own block; equal texts in different locales
        // are written again.
        out.resize(block + 2 * keyCount, 0);
        std::vector<uint8_t> texts;
        std::map<std::string, size_t> written;
        const auto& localeTexts = table.TextsOf(locale);
        for (size_t k = 0; k < keyCount; ++k) {
            // With 2 keys the offset table takes 4 bytes, so the first text has offset 4. The map
            // lookup throws when a locale lacks a key, so the table must be complete.
            const size_t at =
                2 * keyCount + AppendText(&texts, &written, localeTexts.at(table.keys[k]));
            if (at > 0xFFFF) {
                diagnostics->push_back("string table: the " + locale + " texts pass 64 KiB");
                return false;
            }
            PutU16(&out, block + 2 * k, static_cast<uint32_t>(at));
        }
        out.insert(out.end(), texts.begin(), texts.end());
    }
    return true;
}

bool WriteCatalogue(std::string_view name, const TextTable& table, std::vector<uint8_t>* blob,
                    Diagnostics* diagnostics) {
    if (name.size() != 3) {
        diagnostics->push_back("catalogue name must be three letters: \"" + std::string(name) +
                               "\"");
        return false;
    }
    const size_t localeCount = table.spec.locales.size();
    const size_t codeCount = table.keys.size();
    std::vector<uint8_t>& out = *blob;
    const size_t localeTable = 12 + 4 * codeCount;
    out.assign(localeTable + 8 * localeCount, 0);
    // The fourth byte stays 0 from the assign, and CatalogueReader::Open requires that.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(name[i]);
    PutU32(&out, 4, static_cast<uint32_t>(localeCount));
    PutU32(&out, 8, static_cast<uint32_t>(codeCount));
    // stoul throws on a key with no leading number, so the table's keys must be decimal codes.
    for (size_t c = 0; c < codeCount; ++c)
        PutU32(&out, 12 + 4 * c, static_cast<uint32_t>(std::stoul(table.keys[c])));

    // Locales that share texts point at the same text table.
    std::map<std::string, size_t> tableOf;
    for (size_t l = 0; l < localeCount; ++l) {
        const std::string& locale = table.spec.locales[l];
        auto alias = table.spec.aliases.find(locale);
        // An alias uses its owner's texts, and whichever locale comes first writes the table. If
        // enGB is an alias of enUS and listed before it, enGB's turn writes the enUS texts and
        // enUS then reuses them.
        const std::string& owner = alias == table.spec.aliases.end() ? locale : alias->second;
        auto known = tableOf.find(owner);
        size_t start;
        if (known != tableOf.end()) {
            start = known->second;
        } else {
            start = out.size();
            out.resize(start + 4 * codeCount, 0);
            std::vector<uint8_t> texts;
            std::map<std::string, size_t> written;
            const auto& ownerTexts = table.texts.at(owner);
            for (size_t c = 0; c < codeCount; ++c) {
                const size_t at =
                    4 * codeCount + AppendText(&texts, &written, ownerTexts.at(table.keys[c]));
                // These offsets are 32-bit, so the 64 KiB limit of the string table does not
                // apply.
                PutU32(&out, start + 4 * c, static_cast<uint32_t>(at));
            }
            out.insert(out.end(), texts.begin(), texts.end());
            tableOf.emplace(owner, start);
        }
        PutTag(&out, localeTable + 8 * l, locale);
        PutU32(&out, localeTable + 8 * l + 4, static_cast<uint32_t>(start));
    }
    return true;
}

}  // namespace resgen
