#include "log/format_entry.h"

namespace hlvn::log {

void FormatEntry(const Entry& entry, std::ostream& stream) {
    // A level outside the table gets '?' rather than a read past the letters.
    constexpr int kLetterCount = sizeof kLevelLetters - 1;
    char letter = entry.level >= 0 && entry.level < kLetterCount ? kLevelLetters[entry.level] : '?';
    stream << letter << ' ' << entry.timestamp << " [" << entry.source << "]"
           << " {" << entry.thread << "} " << entry.message;
    if (!entry.file.empty()) stream << " (" << entry.file << ":" << entry.line << ")";
}

}  // namespace hlvn::log
