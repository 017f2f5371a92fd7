/*
 * Text helpers for HTTP that work without a socket or a file. On the way in they read a Range
 * header, a date and a request target, and on the way out they write the start of a response, a
 * date and a value for the log. Input that does not parse is reported through the return value,
 * not by an exception. They keep no state between calls.
 */
#include "http_text.h"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace services {
namespace {

// Digits only, over the whole text: an empty text, a sign, a blank or an overflow gives false.
bool ParseDigits(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Returns -1 for any other character, which DecodeTargetPath takes as a broken escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Indexed by tm_wday, where Sunday is 0, and the months by tm_mon, where January is 0. Fixed
// English names keep the dates independent of the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// A header that is malformed or of an unsupported form gives kWhole, as if no range had been
// asked; kUnsatisfiable is kept for well-formed ranges that hold no byte of the body. *range is
// written only with kPart, and then both ends are included and lie below size.
RangeAnswer ParseRange(std::string_view header, uint64_t size, ByteRange* range) {
    header = Trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit) return RangeAnswer::kWhole;
    std::string_view ranges = Trim(header.substr(kUnit.size()));
    if (ranges.find(',') != std::string_view::npos) return RangeAnswer::kWhole;
    size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return RangeAnswer::kWhole;
    std::string_view a = Trim(ranges.substr(0, dash));
    std::string_view b = Trim(ranges.substr(dash + 1));
    uint64_t first = 0;
    uint64_t last = 0;
    if (a.empty()) {
        // A suffix: the last n bytes.
        uint64_t n = 0;
        if (!ParseDigits(b, &n)) return RangeAnswer::kWhole;
        if (n == 0 || size == 0) return RangeAnswer::kUnsatisfiable;
        // With size 1000, "bytes=-200" gives 800..999; asking for the last 5000 gives the whole
        // 0..999.
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!ParseDigits(a, &first)) return RangeAnswer::kWhole;
        if (b.empty()) {
            // An open end is cut to the last byte below: "bytes=900-" with size 1000 gives
            // 900..999.
            last = UINT64_MAX;
        } else if (!ParseDigits(b, &last) || last < first) {
            return RangeAnswer::kWhole;
        }
        // This also catches size 0, so size - 1 on the next line cannot wrap.
        if (first >= size) return RangeAnswer::kUnsatisfiable;
        if (last >= size) last = size - 1;
    }
    range->first = first;
    range->last = last;
    return RangeAnswer::kPart;
}

std::string FormatHttpDate(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
    // Fixed layout: "Www, DD Mmm YYYY HH:MM:SS GMT".
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return {};
    uint64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The length of 29 was checked first, so none of these fixed positions lies outside the text.
    if (!ParseDigits(text.substr(5, 2), &day) || !ParseDigits(text.substr(12, 4), &year) ||
        !ParseDigits(text.substr(17, 2), &hour) || !ParseDigits(text.substr(20, 2), &minute) ||
        !ParseDigits(text.substr(23, 2), &second)) {
        return {};
    }
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (text.substr(8, 3) == kMonths[i]) month = i;
    }
    if (month < 0 || text[7] != ' ' || text[11] != ' ' || text[16] != ' ') return {};
    struct tm tm {};
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = month;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    // timegm takes the fields as UTC; mktime would shift the result by the machine's time zone.
    return static_cast<int64_t>(timegm(&tm));
}

// Stops after the Date line without the blank line that ends the headers, so the caller can add
// its own and must close them.
std::string ResponseStart(int status, std::string_view server, int64_t unixSeconds) {
    namespace http = boost::beast::http;
    std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    // Beast returns this text for codes it has no name for, so 799 becomes "HTTP/1.1 799 Status".
    if (reason == "<unknown-status>") reason = "Status";
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nServer: " +
           std::string(server) + "\r\nDate: " + FormatHttpDate(unixSeconds) + "\r\n";
}

std::optional<std::string> DecodeTargetPath(std::string_view target) {
    // The query is cut before decoding, so an escaped "%3F" stays in the path as a question mark.
    target = target.substr(0, target.find_first_of("?#"));
    if (target.empty() || target.front() != '/') return {};
    std::string path;
    for (size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            // Two characters must follow the percent sign: in "/%41" the last one is at index 3 of
            // 4 and passes, while "/%4" is refused.
            if (i + 2 >= target.size()) return {};
            int hi = HexValue(target[i + 1]);
            int lo = HexValue(target[i + 2]);
            if (hi < 0 || lo < 0) return {};
            c = static_cast<char>(hi * 16 + lo);
            // Steps over both digits, so the result is not decoded again: "%252e" becomes "%2e"
            // and stays so.
            i += 2;
        }
        // A zero byte would end the path early once it is used as a C string.
        if (c == '\0' || c == '\\') return {};
        path += c;
    }
    // No "." or ".." parts, so the path stays below the root.
    size_t start = 1;
    // Runs on the decoded text, so "/%2e%2e/x" is refused like "/../x". Empty parts, as after a
    // trailing slash, are accepted.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return {};
        start = end + 1;
    }
    return path;
}

// A line break becomes "%0A", so a value stays on one log line; escaping '%' as well keeps the
// result reversible.
std::string EscapeLogValue(std::string_view value) {
    std::string out;
    // Must be unsigned: as a signed char, bytes from 0x80 up would be negative, count as below
    // 0x20 and be escaped, where they now pass unchanged.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace services
