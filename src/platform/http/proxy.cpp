/*
 * Picks a proxy from environment variables and classifies host texts. EnvironmentProxy checks the
 * no-proxy list first, so a match there beats every proxy variable, and then falls from the
 * scheme's variable to the general one. An unset and an empty variable count the same, which lets
 * each lookup fall through to the next name. Host texts lose their IPv6 brackets before they are
 * compared or parsed.
 */
#include "platform/http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "core/string/compare.h"

namespace platform::http {
namespace {

using Zelvarn::String::EqualNoCase;

// The view points into the environment and holds only until that variable changes, so
// EnvironmentProxy returns a copy.
std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

std::string_view StripBrackets(std::string_view host) {
    // With the size above 2, "[]" stays as it is instead of becoming an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

bool NoProxyNames(std::string_view list, std::string_view host) {
    host = StripBrackets(host);
    size_t i = 0;
    while (i < list.size()) {
        // Comma and space both separate, so "a, b" has an empty entry in the middle, which is
        // skipped below.
        size_t end = list.find_first_of(", ", i);
        if (end == std::string_view::npos) end = list.size();
        std::string_view entry = list.substr(i, end - i);
        i = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.front() == '.') entry.remove_prefix(1);
        entry = StripBrackets(entry);
        if (EqualNoCase(host, entry)) return true;
        // A domain matches only at a label border. For the entry "corp.test", "b.corp.test" has a
        // dot at index 11 - 9 - 1 = 1 and matches, while "xcorp.test" has an x at index 0 and does
        // not.
        if (host.size() > entry.size() && EndsWithNoCase(host, entry) &&
            host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string EnvironmentProxy(std::string_view scheme, std::string_view host) {
    std::string_view noProxy = Variable("no_proxy");
    if (noProxy.empty()) noProxy = Variable("NO_PROXY");
    if (NoProxyNames(noProxy, host)) return {};

    // Only the lower-case http_proxy: a CGI program gets the request's "Proxy:" header as
    // HTTP_PROXY.
    std::string_view proxy;
    if (scheme == "http") {
        proxy = Variable("http_proxy");
    } else if (scheme == "https") {
        proxy = Variable("https_proxy");
        if (proxy.empty()) proxy = Variable("HTTPS_PROXY");
    }
    if (proxy.empty()) proxy = Variable("all_proxy");
    if (proxy.empty()) proxy = Variable("ALL_PROXY");
    return std::string(proxy);
}

bool IsLoopbackHost(std::string_view host) {
    host = StripBrackets(host);
    if (EqualNoCase(host, "localhost")) return true;
    // inet_pton needs a terminated string, which a view does not promise.
    std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        static const in6_addr kLoopback = IN6ADDR_LOOPBACK_INIT;
        return std::equal(v6.s6_addr, v6.s6_addr + 16, kLoopback.s6_addr);
    }
    return false;
}

bool IsAddressLiteral(std::string_view host) {
    std::string text(StripBrackets(host));
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

}  // namespace platform::http
