/*
 * Builds the list of proxies to try for one URL from the user's settings. DiscoverProxies reads
 * the settings for the URL's host, then takes either the fixed proxy text or the answer of an
 * automatic lookup. Both texts go through SplitProxyText, which only appends, so DiscoverProxies
 * clears the list first.
 */
#include "analytics/proxy_discovery.h"

#include "core/string/compare.h"
#include "core/string/utf.h"
#include "platform/http/url_parts.h"
#include "platform/http/user_proxy_settings.h"

namespace hlv::analytics::http {
namespace {

constexpr size_t kProxyTextBytes = 259;

}  // namespace

void SplitProxyText(std::u16string_view text, std::vector<std::string>* proxies) {
    if (text.empty()) return;
    std::u16string units(text);
    char utf8[kProxyTextBytes + 1] = {};
    size_t written = 0;
    Zelvarn::Utf16ToUtf8(static_cast<int64_t>(units.size()), utf8, kProxyTextBytes, units.c_str(),
                         &written);
    std::string_view all(utf8, written);
    size_t start = 0;
    // With <= a start equal to the size yields one empty piece, which is skipped. For "p3:8080"
    // end is 7 and start becomes 8, which ends the loop.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view piece = all.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            proxies->emplace_back(piece);
            continue;
        }
        std::string scheme(piece.substr(0, equals));
        if (!Zelvarn::String::EqualNoCase(scheme.c_str(), "http")) continue;
        std::string_view value = piece.substr(equals + 1);
        // An empty value is kept: "http=" adds an empty entry.
        proxies->emplace_back(value.substr(0, value.find('=')));
    }
}

bool DiscoverProxies(std::string_view url, std::vector<std::string>* proxies) {
    proxies->clear();
    if (url.empty()) return false;
    platform::http::UrlParts parts;
    std::string host;
    // When the URL does not split, the settings are still read, with an empty host.
    if (platform::http::SplitUrl(url, &parts)) host = parts.host;
    platform::http::UserProxySettings settings;
    if (!platform::http::ReadUserProxySettings(host, &settings)) return false;
    if (settings.autoConfigUrl.empty() && !settings.autoDetect) {
        SplitProxyText(settings.proxy, proxies);
        return true;
    }
    // A configuration script wins over automatic detection.
    std::u16string answer;
    if (!platform::http::LookUpAutoProxy(url, settings.autoConfigUrl, &answer)) return false;
    SplitProxyText(answer, proxies);
    return true;
}

}  // namespace hlv::analytics::http
