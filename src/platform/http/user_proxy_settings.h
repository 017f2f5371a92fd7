#pragma once

#include <string>
#include <string_view>

// The user's own proxy settings and the automatic proxy lookup, as the system's HTTP stack
// keeps them. On this platform the settings are values of the stand-in registry; without them
// the environment's proxy is the fixed proxy.
namespace platform::http {

// The registry key (current user) that holds the settings: "ProxyEnable" (REG_DWORD),
// "ProxyServer" (REG_SZ, "host:port" or "scheme=host:port;..."), "AutoConfigURL" (REG_SZ) and
// "AutoDetect" (REG_DWORD).
inline constexpr std::string_view kProxySettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct UserProxySettings {
    bool autoDetect = false;
    std::u16string autoConfigUrl;  // empty: no configuration script
    std::u16string proxy;          // the fixed proxy text; empty: none
};

// The settings for a request to host over http. From the registry key when it exists (the
// fixed proxy only while "ProxyEnable" is non-zero); otherwise the environment's proxy for the
// host (http_proxy, all_proxy, no_proxy) as the fixed proxy. False when the registry cannot be
// read.
bool ReadUserProxySettings(std::string_view host, UserProxySettings* settings);

// Asks a configuration script (scriptUrl not empty) or automatic detection for the proxies of
// the URL. Neither is available on this platform, so the lookup fails and the caller connects
// directly.
bool LookUpAutoProxy(std::string_view url, const std::u16string& scriptUrl,
                     std::u16string* proxies);

}  // namespace platform::http
