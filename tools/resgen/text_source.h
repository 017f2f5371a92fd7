#pragma once

#include <string>
#include <string_view>
#include <vector>

// The readable sources of the text tables: one row per key and locale,
//
//     key <TAB> locale <TAB> text
//
// with '#' starting a comment line. In texts "\n", "\t" and "\\" stand for a line feed, a tab
// and a backslash; no other escape exists, so a stray backslash is caught rather than kept.
namespace resgen {

using Diagnostics = std::vector<std::string>;

struct TextRow {
    std::string key;
    std::string locale;
    std::string text;
    int line = 0;
};

struct TextSource {
    std::string path;
    std::vector<TextRow> rows;
};

// Reads the rows; false (with the reasons added) when a line is malformed.
bool ParseTextSource(std::string_view content, const std::string& path, TextSource* source,
                     Diagnostics* diagnostics);

// One text per line, escaped as in the sources; '#' lines and blank lines are skipped.
bool ParseTextList(std::string_view content, const std::string& path,
                   std::vector<std::string>* texts, Diagnostics* diagnostics);

// Undoes the escapes; false on an unknown one.
bool Unescape(std::string_view escaped, std::string* text);

// Escapes a text for a source or a listing.
std::string Escape(std::string_view text);

// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string* content);

}  // namespace resgen
