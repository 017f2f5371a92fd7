/*
 * Finds values in status text by searching for a quoted key and walking on from its end, without
 * building a document. ScanStatusText adds a bounded copy to ScanStatusString, while
 * ScanStatusNumber reads digits itself. Each writes its output only on success, so a caller's
 * value survives a failed scan.
 */
#include "agent/connection/status_scanners.h"

#include <cstring>
#include <string>

namespace Agent {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the first "key" (with its quotes) ends, or npos.
size_t FindQuotedKey(std::string_view text, std::string_view key) {
    // The quotes keep "version" from matching inside "xversion".
    std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = text.find(quoted);
    return at == std::string_view::npos ? at : at + quoted.size();
}

}  // namespace

bool ScanStatusString(std::string_view text, std::string_view key, std::string_view* value) {
    size_t at = FindQuotedKey(text, key);
    if (at == std::string_view::npos) return false;
    // The agent writes "key": "value"; compact JSON has no blank, and both are taken.
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at >= text.size() || text[at] != ':') return false;
    ++at;
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at >= text.size() || text[at] != '"') return false;
    size_t begin = ++at;
    for (; at < text.size(); ++at) {
        // On the first pass text[at - 1] is the opening quote, so the index is valid and an empty
        // value ends at once.
        if (text[at] == '"' && text[at - 1] != '\\') {
            *value = text.substr(begin, at - begin);
            return true;
        }
    }
    return false;
}

bool ScanStatusText(std::string_view text, std::string_view key, char* out, size_t size) {
    std::string_view value;
    // The extra byte is for the NUL: 31 characters fit in 32 bytes, 32 do not.
    if (!ScanStatusString(text, key, &value) || value.size() + 1 > size) return false;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

bool ScanStatusNumber(std::string_view text, int32_t* out) {
    size_t at = FindQuotedKey(text, "pid");
    if (at == std::string_view::npos) return false;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (at < text.size() && !isDigit(text[at]) && text[at] != '.' && text[at] != '-') ++at;
    bool negative = false;
    bool taken = false;
    if (at < text.size() && text[at] == '-') {
        negative = true;
        // A lone '-' counts as taken, so "-" followed by no digit gives 0.
        taken = true;
        ++at;
    }
    // Accumulated as a negative number so that INT32_MIN fits too.
    int64_t value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        value = value * 10 - (text[at] - '0');
        // Checking after each digit stops long input before the 64-bit value can overflow.
        if (value < INT32_MIN) return false;
        taken = true;
    }
    // For ".5" the skipping stops at the '.', no digit is read and the scan fails here.
    if (!taken) return false;
    if (!negative) {
        // The positive range is one shorter: 2147483648 was accepted by the loop as a negative
        // value but is refused here.
        if (value < -static_cast<int64_t>(INT32_MAX)) return false;
        value = -value;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace Agent
