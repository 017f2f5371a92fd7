/*
 * Walks argv one step per Next call, clearing the last step's results first, and checks port
 * numbers. A fault's text is never cleared, so once one is set, further calls return false.
 */
#include "option_reader.h"

#include <algorithm>
#include <cstdlib>

namespace tools {

OptionReader::OptionReader(int argc, const char* const* argv, std::vector<std::string> options,
                           bool operands)
    : argc_(argc), argv_(argv), options_(std::move(options)), operands_(operands) {}

bool OptionReader::Next() {
    help_ = operand_ = false;
    name_.clear();
    value_.clear();
    if (!error_.empty() || next_ >= argc_) return false;
    const std::string word = argv_[next_++];
    // Tested before the known options, so help needs no entry there. As an option's value it is
    // plain text: "--out --help" sets out to "--help".
    if (word == "--help" || word == "-h") return help_ = true;
    if (operands_ && word.rfind("--", 0) != 0) {
        value_ = word;
        return operand_ = true;
    }
    if (std::find(options_.begin(), options_.end(), word) == options_.end()) {
        error_ = "unknown option " + word + " (see --help)";
        return false;
    }
    if (next_ >= argc_) {
        error_ = "missing value for " + word + " (see --help)";
        return false;
    }
    name_ = word;
    value_ = argv_[next_++];
    return true;
}

bool ParsePort(const std::string& text, uint16_t* port) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // "80x" stops at the x and is refused; *port is written only on success.
    if (text.empty() || *end != '\0' || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace tools
