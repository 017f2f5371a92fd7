#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small pieces of HTTP text the loopback server reads and writes.
namespace services {

struct ByteRange {
    uint64_t first;
    uint64_t last;  // included
};

enum class RangeAnswer {
    kWhole,          // no usable Range: send everything with 200
    kPart,           // send *range with 206
    kUnsatisfiable,  // 416
};

// One "bytes=" range of a file of the given size ("a-b", "a-" or "-n"). Anything else (other
// units, several ranges, bad syntax) is ignored as servers may, and the whole file is sent.
RangeAnswer ParseRange(std::string_view header, uint64_t size, ByteRange* range);

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970.
std::string FormatHttpDate(int64_t unixSeconds);
// The same form back; nothing for text in another form.
std::optional<int64_t> ParseHttpDate(std::string_view text);

// The status line with its reason ("Status" for codes without one) and the Server and Date
// header lines, each ended by CRLF.
std::string ResponseStart(int status, std::string_view server, int64_t unixSeconds);

// The path of a request target: the query cut off, %XX decoded. Nothing when the decoded path
// is not a plain absolute path below the root (a ".." part, a NUL, a backslash).
std::optional<std::string> DecodeTargetPath(std::string_view target);

// Control characters (tab included) and '%' as %XX, so a value stays in its field of a log line.
std::string EscapeLogValue(std::string_view value);

}  // namespace services
