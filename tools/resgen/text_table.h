#pragma once

#include <map>
#include <string>
#include <vector>

#include "text_source.h"

namespace resgen {

// What a table must hold: its locales in the order the blob lists them, and the locales that
// share another locale's texts instead of having rows of their own.
struct TableSpec {
    enum class KeyKind { kName, kCode };
    KeyKind keyKind = KeyKind::kName;
    std::vector<std::string> locales;
    std::map<std::string, std::string> aliases;  // locale -> locale whose texts it shares
    size_t expectedKeys = 0;                     // 0: any number
};

// The string table's locales; the catalogues' fourteen with enGB on enUS and ptPT on ptBR.
TableSpec StringTableSpec(size_t expectedKeys);
TableSpec CatalogueSpec(size_t expectedKeys);

inline constexpr char kReferenceLocale[] = "enUS";

// A checked table: every key has a text in every locale with rows.
struct TextTable {
    TableSpec spec;
    std::vector<std::string> keys;  // names in byte order, or codes in numeric order
    std::map<std::string, std::map<std::string, std::string>> texts;  // locale -> key -> text

    // The texts of one of the table's locales, following its alias.
    const std::map<std::string, std::string>& TextsOf(const std::string& locale) const;
};

// Builds the table and runs every check on it; false (with every reason added) when a check
// fails. allowedSame lists the texts (names, unit codes) that other locales may keep as enUS
// has them and that need no script of their locale.
bool BuildTextTable(const TextSource& source, const TableSpec& spec,
                    const std::vector<std::string>& allowedSame, TextTable* table,
                    Diagnostics* diagnostics);

}  // namespace resgen
