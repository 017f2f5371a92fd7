#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::http {

struct UrlParts {
    std::string scheme;  // lower case: "http" or "https"
    std::string host;    // without brackets for an IPv6 literal
    uint16_t port = 0;   // the scheme's default when the URL has none
    std::string path;    // path and query, "/" at least
};

// Splits an absolute http or https URL. False for other schemes, a missing host, a bad port,
// spaces or control characters, and anything else libcurl would not send.
bool SplitUrl(std::string_view url, UrlParts* parts);

}  // namespace platform::http
