#pragma once

#include <string>
#include <string_view>

// The proxy settings of the system, which on this platform are the environment variables that
// libcurl and other tools read.
namespace platform::http {

// The proxy for a request to host over scheme ("http" or "https"): http_proxy (lower case
// only), or https_proxy / HTTPS_PROXY, then all_proxy / ALL_PROXY; empty when none is set or
// no_proxy / NO_PROXY names the host ("*", a host, or a domain with or without a leading dot).
std::string EnvironmentProxy(std::string_view scheme, std::string_view host);

// "localhost", 127.0.0.0/8 and ::1: hosts that are never reached through a proxy.
bool IsLoopbackHost(std::string_view host);

// True for an IPv4 dotted literal or an IPv6 literal (with or without brackets).
bool IsAddressLiteral(std::string_view host);

}  // namespace platform::http
