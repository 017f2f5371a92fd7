/*
 * Wraps PCRE2 so that its types stay out of the header. Compile makes the owned pattern, Search
 * runs it and hands back views of the groups, and QuoteRegex prepares literal text for use inside
 * a pattern.
 */
#include "bootstrapper/regex.h"

// PCRE2 needs the unit width before its header is included; it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace Bootstrapper {

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

Regex::Regex(std::unique_ptr<Code> code) : code_(std::move(code)) {}
// Defaulted here, where Code is complete, as unique_ptr needs that to delete it. A moved-from
// Regex holds no code and must not be searched.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex> Regex::Compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_unique<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                               &error, &offset, nullptr);
    if (!code->code) return std::nullopt;
    return Regex(std::move(code));
}

bool Regex::Search(std::string_view subject,
                   std::vector<std::optional<std::string_view>>* groups) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    if (!data) return false;
    const int matched = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                    subject.size(), 0, 0, data, nullptr);
    // No match and a matching error are both negative, so callers cannot tell them apart.
    if (matched < 0) {
        pcre2_match_data_free(data);
        return false;
    }
    if (groups) {
        groups->clear();
        uint32_t captures = 0;
        pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        const uint32_t pairs = pcre2_get_ovector_count(data);
        for (uint32_t i = 0; i <= captures; ++i) {
            // A group that took no part keeps its place: "(a)|(b)" on "b" gives "b", nothing, "b".
            if (i >= pairs || vector[2 * i] == PCRE2_UNSET) {
                groups->push_back(std::nullopt);
                continue;
            }
            // The views point into the subject, which must outlive them.
            groups->push_back(subject.substr(vector[2 * i], vector[2 * i + 1] - vector[2 * i]));
        }
    }
    pcre2_match_data_free(data);
    return true;
}

std::string QuoteRegex(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() * 2);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay bare, which leaves UTF-8 sequences whole: "a.b" becomes "a\.b".
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || u >= 0x80;
        if (!plain) quoted += '\\';
        quoted += c;
    }
    return quoted;
}

}  // namespace Bootstrapper
