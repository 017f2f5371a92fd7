#include "core/process/quote_command_line.h"

#include <string_view>

namespace Zelvarn::System {
namespace {

void AppendQuoted(std::string_view argument, std::string* out) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        out->append(argument);
        return;
    }
    out->push_back('"');
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled, and the quote
        // itself is escaped.
        if (c == '"') {
            out->append(backslashes * 2 + 1, '\\');
        } else {
            out->append(backslashes, '\\');
        }
        backslashes = 0;
        out->push_back(c);
    }
    // The closing quote follows: backslashes before it are doubled too.
    out->append(backslashes * 2, '\\');
    out->push_back('"');
}

}  // namespace

bool QuoteCommandLine(const std::vector<std::string>& arguments, std::string* out) {
    out->clear();
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out->push_back(' ');
        AppendQuoted(arguments[i], out);
    }
    return true;
}

}  // namespace Zelvarn::System
