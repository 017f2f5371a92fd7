/*
 * Turns the tab-separated source text into rows, and the list of allowed texts into plain strings.
 * Both parsers cut the content into lines, skip comments and blanks, and pass the text part
 * through Unescape. A bad line is reported with path and line number and left out while reading
 * goes on, so one run shows all malformed lines. What keys, locales and texts may contain is not
 * judged here but in BuildTextTable.
 */
#include "text_source.h"

#include <fstream>
#include <sstream>

namespace resgen {
namespace {

std::string Where(const std::string& path, int line) {
    return path + ":" + std::to_string(line) + ": ";
}

// Splits into lines without their LF (and CR, so that a file saved with CRLF reads the same).
std::vector<std::string_view> Lines(std::string_view content) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // A final LF adds no extra line, but empty lines inside stay, which keeps the callers'
    // numbering right: "a\n\nb\n" gives "a", "" and "b".
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A '#' counts only in the first column; with blanks before it the line is data. A line of nothing
// but tabs is blank, not a malformed row.
bool IsSkipped(std::string_view line) {
    return line.empty() || line.front() == '#' ||
           line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

// On failure *text holds what was decoded before the bad escape, so callers drop it. The input
// must not be a view of *text, which is cleared first.
bool Unescape(std::string_view escaped, std::string* text) {
    text->clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c != '\\') {
            text->push_back(c);
            continue;
        }
        // A backslash as the last character has nothing to escape and is refused.
        if (++i == escaped.size()) return false;
        switch (escaped[i]) {
            case 'n':
                text->push_back('\n');
                break;
            case 't':
                text->push_back('\t');
                break;
            case '\\':
                text->push_back('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

// Unescape turns the result back into the same text. Other bytes, CR among them, pass unchanged.
std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

bool ParseTextSource(std::string_view content, const std::string& path, TextSource* source,
                     Diagnostics* diagnostics) {
    source->path = path;
    source->rows.clear();
    bool ok = true;
    int number = 0;
    for (std::string_view line : Lines(content)) {
        // Counted before the skip, so that reported numbers match the file as an editor shows it.
        ++number;
        if (IsSkipped(line)) continue;
        const size_t tab1 = line.find('\t');
        // Without a first tab there is no second either, so the single test below covers both. In
        // "Space\tdeDE\tx" the tabs are at 5 and 10, which leaves 10 - 5 - 1 = 4 characters of
        // locale.
        const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) {
            diagnostics->push_back(Where(path, number) +
                                   "expected key, locale and text separated by tabs");
            ok = false;
            continue;
        }
        TextRow row;
        row.line = number;
        row.key = std::string(line.substr(0, tab1));
        row.locale = std::string(line.substr(tab1 + 1, tab2 - tab1 - 1));
        // Everything after the second tab is text, so further raw tabs stay in it. An empty text
        // passes here and is refused by BuildTextTable.
        if (!Unescape(line.substr(tab2 + 1), &row.text)) {
            diagnostics->push_back(Where(path, number) +
                                   "unknown escape (only \\n, \\t and \\\\ exist)");
            ok = false;
            continue;
        }
        source->rows.push_back(std::move(row));
    }
    return ok;
}

// The whole line is one text, so leading blanks are kept.
bool ParseTextList(std::string_view content, const std::string& path,
                   std::vector<std::string>* texts, Diagnostics* diagnostics) {
    texts->clear();
    bool ok = true;
    int number = 0;
    for (std::string_view line : Lines(content)) {
        ++number;
        if (IsSkipped(line)) continue;
        std::string text;
        if (!Unescape(line, &text)) {
            diagnostics->push_back(Where(path, number) + "unknown escape");
            ok = false;
            continue;
        }
        texts->push_back(std::move(text));
    }
    return ok;
}

// Binary mode keeps the bytes as they are, CR included. An empty file is a success with empty
// content, and a path that does not open leaves *content as it was.
bool ReadFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    *content = buffer.str();
    return true;
}

}  // namespace resgen
