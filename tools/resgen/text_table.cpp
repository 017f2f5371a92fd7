/*
 * Builds a table of texts per locale and key from parsed rows and checks it against its TableSpec.
 * A first pass over the rows refuses the bad ones and stores the rest; a second pass takes each
 * enUS text as the reference and compares the other locales with it. Problems are collected as
 * messages rather than ending the work, and success means that the call added none. TextsOf then
 * reads the finished table, sending an alias to the locale whose texts it shares.
 */
#include "text_table.h"

#include <algorithm>
#include <set>

#include "text_checks.h"

namespace resgen {
namespace {

std::string Where(const std::string& path, int line) {
    return path + ":" + std::to_string(line) + ": ";
}

// Compares with ASCII ranges instead of isalnum, so the result does not depend on the C locale and
// bytes of multi-byte characters are refused.
bool IsKeyName(const std::string& key) {
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Each code has just one accepted spelling: "12" passes and "012" does not, so the duplicate check
// can compare keys as strings. "0" itself is fine.
bool IsCode(const std::string& key) {
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // At most ten digits get here, which always fit the 64 bits of stoull, so it cannot throw.
    // 4294967295 is the largest code accepted.
    return std::stoull(key) <= 0xFFFFFFFFull;
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out.empty() ? "none" : out;
}

// Two strings and one literal percent sign read "1:%s 2:%s 1x%%"; a text without conversions reads
// "none".
std::string Describe(const Conversions& c) {
    std::string out;
    for (const auto& [argument, spec] : c.byArgument)
        out += (out.empty() ? "" : " ") + std::to_string(argument) + ":%" + spec;
    if (c.percentSigns) out += (out.empty() ? "" : " ") + std::to_string(c.percentSigns) + "x%%";
    return out.empty() ? "none" : out;
}

}  // namespace

// No aliases here, so each of the twelve locales needs rows of its own.
TableSpec StringTableSpec(size_t expectedKeys) {
    TableSpec spec;
    spec.keyKind = TableSpec::KeyKind::kName;
    spec.locales = {"deDE", "enUS", "esES", "esMX", "frFR", "itIT",
                    "koKR", "plPL", "ptBR", "ruRU", "zhCN", "zhTW"};
    spec.expectedKeys = expectedKeys;
    return spec;
}

// Fourteen locales are listed but twelve have rows. An alias must point to a locale with rows,
// since TextsOf follows one step only.
TableSpec CatalogueSpec(size_t expectedKeys) {
    TableSpec spec;
    spec.keyKind = TableSpec::KeyKind::kCode;
    spec.locales = {"deDE", "enGB", "enUS", "esES", "esMX", "frFR", "itIT",
                    "koKR", "plPL", "ptBR", "ptPT", "ruRU", "zhCN", "zhTW"};
    spec.aliases = {{"enGB", "enUS"}, {"ptPT", "ptBR"}};
    spec.expectedKeys = expectedKeys;
    return spec;
}

// Throws std::out_of_range for a locale the table does not have. The reference is valid as long as
// the table's texts are.
const std::map<std::string, std::string>& TextTable::TextsOf(const std::string& locale) const {
    auto alias = spec.aliases.find(locale);
    return texts.at(alias == spec.aliases.end() ? locale : alias->second);
}

bool BuildTextTable(const TextSource& source, const TableSpec& spec,
                    const std::vector<std::string>& allowedSame, TextTable* table,
                    Diagnostics* diagnostics) {
    // The caller may pass a list that already holds messages, so success is judged by growth, not
    // by emptiness.
    const size_t errorsBefore = diagnostics->size();
    const auto fail = [&](int line, const std::string& message) {
        diagnostics->push_back(Where(source.path, line) + message);
    };
    const std::set<std::string> allowed(allowedSame.begin(), allowedSame.end());

    table->spec = spec;
    table->keys.clear();
    table->texts.clear();
    std::vector<std::string> ownLocales;
    for (const std::string& locale : spec.locales)
        if (!spec.aliases.count(locale)) ownLocales.push_back(locale);
    // The index operator creates an empty map per locale. That is how the row check below
    // recognises a known locale, and how one without any rows still gets its missing texts
    // reported.
    for (const std::string& locale : ownLocales) table->texts[locale];

    // Where each (locale, key) was written, for the messages.
    std::map<std::pair<std::string, std::string>, int> lines;
    // Filled with emplace, which keeps the first line when a key comes again for another locale.
    std::map<std::string, int> firstLineOfKey;
    for (const TextRow& row : source.rows) {
        // Must come before the test for unknown locales: an alias has no entry in texts and would
        // get the wrong message there.
        if (spec.aliases.count(row.locale)) {
            fail(row.line, row.locale + " shares the texts of " + spec.aliases.at(row.locale) +
                               " and has no rows of its own");
            continue;
        }
        if (!table->texts.count(row.locale)) {
            fail(row.line, "unknown locale \"" + row.locale + "\"");
            continue;
        }
        const bool keyOk =
            spec.keyKind == TableSpec::KeyKind::kName ? IsKeyName(row.key) : IsCode(row.key);
        if (!keyOk) {
            fail(row.line, "bad " +
                               std::string(spec.keyKind == TableSpec::KeyKind::kName
                                               ? "key name"
                                               : "code (decimal, 32 bits, no leading zero)") +
                               " \"" + row.key + "\"");
            continue;
        }
        if (row.text.empty()) {
            fail(row.line, row.key + " " + row.locale + ": empty text");
            continue;
        }
        if (!IsCleanUtf8(row.text)) {
            fail(row.line, row.key + " " + row.locale +
                               ": not UTF-8, or holds a control character other than LF and tab");
            continue;
        }
        // Only rows that passed the checks above are entered, so a refused row does not turn a
        // later good one into a duplicate. Of two good rows the first is kept.
        auto [where, added] = lines.emplace(std::make_pair(row.locale, row.key), row.line);
        if (!added) {
            fail(row.line, row.key + " " + row.locale + ": written twice (first on line " +
                               std::to_string(where->second) + ")");
            continue;
        }
        firstLineOfKey.emplace(row.key, row.line);
        table->texts[row.locale][row.key] = row.text;
    }

    const std::map<std::string, std::string>& reference = table->texts[kReferenceLocale];
    // A key without enUS text never enters the loop below, so it is reported here, once, at its
    // first row.
    for (const auto& [key, line] : firstLineOfKey)
        if (!reference.count(key)) fail(line, key + ": no " + kReferenceLocale + " text");

    for (const auto& [key, english] : reference) {
        const int keyLine = lines[{kReferenceLocale, key}];
        const std::optional<Conversions> englishConversions = ParseConversions(english);
        // The translations are still checked on their own, but with nothing valid to compare them
        // to, the comparison of conversions is left out.
        if (!englishConversions) fail(keyLine, key + " enUS: a conversion the formatter refuses");
        const std::vector<std::string> englishPlaceholders = Placeholders(english);

        for (const std::string& locale : ownLocales) {
            if (locale == kReferenceLocale) continue;
            auto it = table->texts[locale].find(key);
            if (it == table->texts[locale].end()) {
                fail(keyLine, key + ": no " + locale + " text");
                continue;
            }
            const std::string& text = it->second;
            const int line = lines[{locale, key}];
            const std::string label = key + " " + locale + ": ";
            // Both lists are sorted, so a translation may move its placeholders but not drop,
            // rename or repeat one.
            if (Placeholders(text) != englishPlaceholders)
                fail(line, label + "placeholders " + Join(Placeholders(text)) +
                               " differ from enUS " + Join(englishPlaceholders));
            const std::optional<Conversions> conversions = ParseConversions(text);
            if (!conversions) {
                fail(line, label + "a conversion the formatter refuses");
            } else if (englishConversions && !(*conversions == *englishConversions)) {
                fail(line, label + "conversions " + Describe(*conversions) + " differ from enUS " +
                               Describe(*englishConversions));
            }
            // The list excuses a text only from the two checks below. Its placeholders and
            // conversions have been compared already.
            if (allowed.count(text)) continue;
            if (text == english) fail(line, label + "the same text as enUS");
            // Independent of the check before it: "%s KB" left in zhCN gives two messages, one for
            // the same text and one for the missing Han.
            if (auto script = RequiredScript(locale); script && !HasScript(text, *script)) {
                // Indexed by the numeric value of Script, so the names must keep the order of that
                // enum.
                static const char* const kNames[] = {"Han", "Hangul", "Cyrillic"};
                fail(line, label + "no " + kNames[static_cast<int>(*script)] + " characters");
            }
        }
    }

    // The map yields keys in byte order, which is final for names. For codes it would put "100"
    // before "12", hence the numeric sort.
    for (const auto& [key, english] : reference) table->keys.push_back(key);
    if (spec.keyKind == TableSpec::KeyKind::kCode)
        std::sort(table->keys.begin(), table->keys.end(),
                  [](const std::string& a, const std::string& b) {
                      return std::stoull(a) < std::stoull(b);
                  });
    if (spec.expectedKeys && table->keys.size() != spec.expectedKeys)
        diagnostics->push_back(source.path + ": " + std::to_string(table->keys.size()) +
                               " keys, the table must have " + std::to_string(spec.expectedKeys));
    // On failure the table still holds the rows that were accepted, so callers must go by the
    // result.
    return diagnostics->size() == errorsBefore;
}

}  // namespace resgen
