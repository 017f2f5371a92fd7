/*
 * Substitutes values into message text in place, scanning from left to right with a cursor that
 * moves past rejected matches and inserted values alike.
 */
#include "bootstrapper/placeholders.h"

namespace Bootstrapper {

void ReplacePlaceholder(std::string& message, std::string_view key, std::string_view value) {
    static constexpr std::string_view kSuffixes[] = {":bytes}", ":bps}"};
    std::string pattern = "{";
    pattern += key;
    size_t from = 0;
    while (true) {
        const size_t at = message.find(pattern, from);
        if (at == std::string::npos) return;
        const size_t after = at + pattern.size();
        if (after == message.size()) return;
        size_t replaced = 0;
        if (message[after] == '}') {
            replaced = pattern.size() + 1;
        } else if (message[after] == ':') {
            // A unit suffix counts only where it starts, right at the colon.
            const std::string_view rest = std::string_view(message).substr(after);
            for (std::string_view suffix : kSuffixes) {
                if (rest.substr(0, suffix.size()) == suffix) {
                    // For key "n" and value "12", "{n:bytes}!" has after at 2 and replaced at 2 +
                    // 7 = 9, which gives "12!" with the search resumed at 2.
                    replaced = pattern.size() + suffix.size();
                    break;
                }
            }
        }
        if (replaced == 0) {
            from = after;
            continue;
        }
        message.replace(at, replaced, value);
        from = at + value.size();
    }
}

void FillPlaceholders(const ErrorDetails& details, std::string& message) {
    // Entries share one text, so a value holding the placeholder of a later key is still expanded
    // when that key's turn comes.
    for (const auto& [key, value] : details) ReplacePlaceholder(message, key, value);
}

}  // namespace Bootstrapper
