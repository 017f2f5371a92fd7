#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The checks that a translation keeps what the program fills into its text.
namespace resgen {

// The braced placeholders, "{filename}", sorted; a text may hold one more than once.
std::vector<std::string> Placeholders(std::string_view text);

// The printf conversions of a text by argument (1-based), each with what stands between '%'
// and the letter minus any "n$" position, and the count of "%%". Nothing when a conversion is not
// one that the program's formatter accepts, or positional and plain arguments are mixed.
struct Conversions {
    std::map<int, std::string> byArgument;
    int percentSigns = 0;
    bool operator==(const Conversions&) const = default;
};
std::optional<Conversions> ParseConversions(std::string_view text);

// Whether the text is well-formed UTF-8 without control characters other than LF and tab.
bool IsCleanUtf8(std::string_view text);

enum class Script { kHan, kHangul, kCyrillic };
// Whether the text holds at least one letter of the script.
bool HasScript(std::string_view text, Script script);

// The script a locale's texts must show, if any.
std::optional<Script> RequiredScript(std::string_view locale);

}  // namespace resgen
