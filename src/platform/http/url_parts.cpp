/*
 * Splits a URL with libcurl's parser and then narrows the result to http and https with a port
 * from 1 to 65535. SplitUrl fills a local result and moves it out only at the end, so a refused
 * URL leaves the caller's parts untouched. The deleters give the handle and the strings back to
 * libcurl on every return path.
 */
#include "platform/http/url_parts.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace platform::http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

bool GetPart(CURLU* url, CURLUPart part, unsigned flags, std::string* out) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return false;
    // The string is libcurl's allocation, and owning it before the copy frees it even if the
    // assignment throws.
    std::unique_ptr<char, TextDeleter> text(raw);
    *out = raw;
    return true;
}

}  // namespace

bool SplitUrl(std::string_view url, UrlParts* parts) {
    // This also catches an embedded null, which would otherwise cut the text short at c_str()
    // below.
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return false;
    std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;

    UrlParts result;
    std::string port;
    std::string query;
    if (!GetPart(handle.get(), CURLUPART_SCHEME, 0, &result.scheme) ||
        (result.scheme != "http" && result.scheme != "https") ||
        !GetPart(handle.get(), CURLUPART_HOST, 0, &result.host) || result.host.empty() ||
        !GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &port) ||
        !GetPart(handle.get(), CURLUPART_PATH, 0, &result.path)) {
        return false;
    }
    if (result.host.size() > 2 && result.host.front() == '[' && result.host.back() == ']') {
        result.host = result.host.substr(1, result.host.size() - 2);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The range is checked before the cast to 16 bits, where 99999 would turn into 34463. Digits
    // must fill the whole text.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
        return false;
    }
    result.port = static_cast<uint16_t>(value);
    // A URL without a query is no error: GetPart returns false and the path stays as it is.
    if (GetPart(handle.get(), CURLUPART_QUERY, 0, &query)) result.path += "?" + query;
    if (result.path.empty()) result.path = "/";
    *parts = std::move(result);
    return true;
}

}  // namespace platform::http
