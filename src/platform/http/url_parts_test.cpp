/*
 * Runs SplitUrl over a table of URLs it must split and a list it must refuse. The accepted ones
 * cover default and explicit ports, a scheme turned to lower case while the host keeps its case, a
 * missing path and IPv6 brackets.
 */
#include "platform/http/url_parts.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(SplitUrl, HttpAndHttpsOnly) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://example.test/a/b.bin", "http", "example.test", 80, "/a/b.bin"},
        {"HTTPS://Example.Test:8443", "https", "Example.Test", 8443, "/"},
        {"http://127.0.0.2:1234/x?y=1&z", "http", "127.0.0.2", 1234, "/x?y=1&z"},
        {"http://[::1]:81/v6", "http", "::1", 81, "/v6"},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        // A failed split leaves only default parts, so the test ends here instead of comparing
        // them.
        ASSERT_TRUE(SplitUrl(c.url, &parts)) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
    // Each text breaks one rule, such as a missing scheme, a missing host, a port above 65535 or a
    // space in the path.
    const char* refused[] = {
        "",
        "example.test/a",
        "ftp://example.test/a",
        "file:///etc/passwd",
        "http://",
        "http://host:99999/",
        "http://host/a b",
        "http://host/a\r\nX: y",
        "javascript:alert(1)",
    };
    for (const char* url : refused) {
        UrlParts parts;
        EXPECT_FALSE(SplitUrl(url, &parts)) << url;
    }
}

}  // namespace
}  // namespace platform::http
