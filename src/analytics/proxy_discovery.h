#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hlv::analytics::http {

// The proxies the user's settings give for the URL, in order. False when discovery fails, in
// which case the caller connects directly.
bool DiscoverProxies(std::string_view url, std::vector<std::string>* proxies);

// Appends the http proxies of a proxy text ("p3:8080", "http=p1:80;https=p2:443"): the text
// in UTF-8 cut to 259 bytes, pieces split at ';', bare pieces as they are, "http=" pieces (in
// any case) up to the next '=', pieces for other schemes dropped.
void SplitProxyText(std::u16string_view text, std::vector<std::string>* proxies);

}  // namespace hlv::analytics::http
