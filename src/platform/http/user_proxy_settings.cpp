/*
 * Reads proxy settings from the current user's registry hive into UTF-16 texts and a flag. A
 * missing key falls back to the environment's proxy, while an existing key decides alone, even
 * with its proxy switched off. A single missing value is accepted, but any other error makes the
 * whole read fail.
 */
#include "platform/http/user_proxy_settings.h"

#include "platform/http/proxy.h"
#include "platform/registry/registry_store.h"

namespace platform::http {
namespace {

using registry::Hive;
using registry::Value;

// A REG_SZ as UTF-16 units, within its stored size and up to a terminator if it has one.
std::u16string Text(const Value& value) {
    std::u16string text;
    if (value.type != registry::kRegSz && value.type != registry::kRegExpandSz) return text;
    // The bound i + 1 drops an odd last byte instead of reading past the data. The low byte comes
    // first, so 0x41 0x00 gives the letter A.
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// Any byte that is not zero counts as set, so byte order does not matter, and empty data gives
// false.
bool Flag(const Value& value) {
    if (value.type != registry::kRegDword) return false;
    for (uint8_t byte : value.data) {
        if (byte != 0) return true;
    }
    return false;
}

std::u16string Widen(std::string_view text) {
    // Proxy texts from the environment are host names and ports; other bytes pass as they are.
    return std::u16string(text.begin(), text.end());
}

}  // namespace

bool ReadUserProxySettings(std::string_view host, UserProxySettings* settings) {
    *settings = UserProxySettings();
    registry::RegistryStore& store = registry::CurrentRegistryStore();
    uint32_t status = store.OpenKey(Hive::kCurrentUser, kProxySettingsKey);
    if (status == registry::kNotFound) {
        // The scheme is fixed, so https_proxy plays no part in this fallback; the no-proxy list
        // still applies to the host.
        settings->proxy = Widen(EnvironmentProxy("http", host));
        return true;
    }
    // The settings were reset above and are filled only after all reads succeed, so a failure
    // leaves defaults, not the caller's old values.
    if (status != registry::kSuccess) return false;

    auto read = [&](std::string_view name, Value* value) {
        uint32_t result = store.QueryValue(Hive::kCurrentUser, kProxySettingsKey, name, value);
        return result == registry::kSuccess || result == registry::kNotFound;
    };
    Value enable, server, script, detect;
    if (!read("ProxyEnable", &enable) || !read("ProxyServer", &server) ||
        !read("AutoConfigURL", &script) || !read("AutoDetect", &detect)) {
        return false;
    }
    settings->autoDetect = Flag(detect);
    settings->autoConfigUrl = Text(script);
    // A server text may be stored while the proxy is switched off. The proxy then stays empty, but
    // the script address and the detect flag are still reported.
    if (Flag(enable)) settings->proxy = Text(server);
    return true;
}

bool LookUpAutoProxy(std::string_view /*url*/, const std::u16string& /*scriptUrl*/,
                     std::u16string* proxies) {
    proxies->clear();
    return false;
}

}  // namespace platform::http
