#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the binary text tables of the setup ("STRINGS.BIN" and the error catalogues) from
// plain lists, so that the readers can be tested on blobs of any shape.
namespace zvtest {

// A string table: locales[i] has texts[i][k] for keys[k]; keys are written in the order given.
std::vector<uint8_t> BuildStringTableBlob(const std::vector<std::string>& locales,
                                          const std::vector<std::string>& keys,
                                          const std::vector<std::vector<std::string>>& texts);

// A catalogue: textTables[t][c] is the text of codes[c] in table t; locales maps each
// four-letter tag to the index of its text table, so locales may share a table.
struct CatalogueLocale {
    std::string tag;
    size_t table;
};
std::vector<uint8_t> BuildCatalogueBlob(const std::string& name, const std::vector<uint32_t>& codes,
                                        const std::vector<CatalogueLocale>& locales,
                                        const std::vector<std::vector<std::string>>& textTables);

}  // namespace zvtest
