/*
 * Extracts from a text the features that a translation has to share with its original, and tests
 * its encoding and script. Placeholders and ParseConversions reduce a text to values that can be
 * compared with ==, whatever order the words come in. IsCleanUtf8 and HasScript both step through
 * the text with NextCodePoint, which advances the index past each valid sequence. The functions
 * keep no state between calls, so they can run in any order.
 */
#include "text_checks.h"

#include <algorithm>
#include <cstdint>

namespace resgen {
namespace {

// Decodes one UTF-8 sequence at *i; false on a malformed, overlong or surrogate sequence.
bool NextCodePoint(std::string_view text, size_t* i, uint32_t* cp) {
    // Plain char may be signed, which would spoil the comparisons with 0x80 and above. The caller
    // must keep *i below the text's size.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(*i);
    int extra;
    uint32_t value;
    uint32_t least;
    if (lead < 0x80) {
        *cp = lead;
        ++*i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        // least is the smallest value that needs this length; C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        extra = 1, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    // The bytes left include the lead, so a three-byte sequence with only two left fails here.
    if (text.size() - *i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(*i + k);
        if ((c & 0xC0) != 0x80) return false;
        // Each byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
        value = (value << 6) | (c & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *cp = value;
    *i += extra + 1;
    return true;
}

bool InScript(uint32_t cp, Script script) {
    switch (script) {
        // CJK punctuation such as U+3002 lies outside these ranges, so a text of punctuation alone
        // does not count as Han.
        case Script::kHan:
            return (cp >= 0x2E80 && cp <= 0x2FDF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                   (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                   (cp >= 0x20000 && cp <= 0x3134F);
        case Script::kHangul:
            return (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) ||
                   (cp >= 0x3130 && cp <= 0x318F);
        case Script::kCyrillic:
            return cp >= 0x0400 && cp <= 0x052F;
    }
    return false;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::vector<std::string> Placeholders(std::string_view text) {
    std::vector<std::string> found;
    size_t open = text.find('{');
    while (open != std::string_view::npos) {
        const size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string_view::npos) break;
        if (text[close] == '{') {  // "{{x}": only the inner brace opens a placeholder
            open = close;
            continue;
        }
        found.emplace_back(text.substr(open, close - open + 1));
        open = text.find('{', close + 1);
    }
    // Sorting makes word order irrelevant while repeats still count: "{b} of {a}" and "{a}: {b}"
    // give equal lists.
    std::sort(found.begin(), found.end());
    return found;
}

// Plain conversions are numbered as they come, so "%d %s" and "%2$s %1$d" both yield 1 = "d", 2 =
// "s" and compare equal.
std::optional<Conversions> ParseConversions(std::string_view text) {
    Conversions result;
    bool positional = false;
    bool plain = false;
    int next = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            ++result.percentSigns;
            i = j;
            continue;
        }
        int position = 0;
        // Digits are a position only if '$' follows; in "%10d" they stay part of the spec as a
        // width.
        size_t k = j;
        while (k < text.size() && IsDigit(text[k])) ++k;
        if (k > j && k < text.size() && text[k] == '$') {
            // Two digits at most also keeps stoi from overflowing.
            if (k - j > 2) return std::nullopt;
            position = std::stoi(std::string(text.substr(j, k - j)));
            if (position < 1) return std::nullopt;
            j = k + 1;
        }
        const size_t specStart = j;
        while (j < text.size() &&
               std::string_view(" #+-.0123456789").find(text[j]) != std::string_view::npos)
            ++j;
        bool wide = false;
        if (text.substr(j, 2) == "ll") {
            wide = true, j += 2;
        } else if (text.substr(j, 3) == "I64") {
            wide = true, j += 3;
        }
        // The text ended inside a conversion, as with a lone '%' at its end.
        if (j >= text.size()) return std::nullopt;
        const char letter = text[j];
        const std::string_view integers = "diouxXDOU";
        const std::string_view others = "cCeEfFgGsSpP";
        // A wide prefix goes only with integer letters. A single 'l' or 'h' and a '*' width match
        // neither list and are refused.
        if (integers.find(letter) == std::string_view::npos &&
            (wide || others.find(letter) == std::string_view::npos))
            return std::nullopt;
        const std::string spec(text.substr(specStart, j - specStart + 1));
        if (position > 0) {
            positional = true;
            // A position may repeat with the same spec, but "%1$d %1$s" is refused.
            auto [it, added] = result.byArgument.emplace(position, spec);
            if (!added && it->second != spec) return std::nullopt;
        } else {
            plain = true;
            result.byArgument.emplace(next++, spec);
        }
        i = j;
    }
    if (positional && plain) return std::nullopt;
    // The formatter refuses a position that no conversion uses.
    int expected = 1;
    // The map runs in ascending order, so "%1$s %3$s" fails where 2 is expected.
    for (const auto& [argument, spec] : result.byArgument)
        if (argument != expected++) return std::nullopt;
    return result;
}

bool IsCleanUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp;
        if (!NextCodePoint(text, &i, &cp)) return false;
        if ((cp < 0x20 && cp != '\n' && cp != '\t') || cp == 0x7F) return false;
    }
    return true;
}

// Stops at the first matching letter, so malformed bytes after it go unnoticed; before it they
// give false.
bool HasScript(std::string_view text, Script script) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp;
        if (!NextCodePoint(text, &i, &cp)) return false;
        if (InScript(cp, script)) return true;
    }
    return false;
}

std::optional<Script> RequiredScript(std::string_view locale) {
    if (locale == "zhCN" || locale == "zhTW") return Script::kHan;
    if (locale == "koKR") return Script::kHangul;
    if (locale == "ruRU") return Script::kCyrillic;
    return std::nullopt;
}

}  // namespace resgen
