/*
 * Tests the proxy choice against the real environment of the process, and the loopback check
 * against fixed host texts. The fixture clears the proxy variables around each of its tests, so
 * neither the machine's own settings nor an earlier test can change a result. Within a test the
 * variables add up, so the order of the setenv calls matters to each expectation.
 */
#include "platform/http/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::http {
namespace {

class ProxyEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kNames) unsetenv(name);
    }
    // The variables are removed, not restored, so values from before the run are gone for the rest
    // of the process.
    void TearDown() override {
        for (const char* name : kNames) unsetenv(name);
    }
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};
};

TEST_F(ProxyEnvironment, PicksTheVariableForTheScheme) {
    EXPECT_EQ(EnvironmentProxy("http", "cdn.test"), "");
    setenv("HTTP_PROXY", "http://upper:1", 1);
    EXPECT_EQ(EnvironmentProxy("http", "cdn.test"), "");  // only the lower-case name counts
    setenv("all_proxy", "http://all:3", 1);
    EXPECT_EQ(EnvironmentProxy("http", "cdn.test"), "http://all:3");
    setenv("http_proxy", "http://lower:2", 1);
    EXPECT_EQ(EnvironmentProxy("http", "cdn.test"), "http://lower:2");
    // The https lookup does not read http_proxy, so the general variable still applies here.
    EXPECT_EQ(EnvironmentProxy("https", "cdn.test"), "http://all:3");
    setenv("HTTPS_PROXY", "http://secure:4", 1);
    EXPECT_EQ(EnvironmentProxy("https", "cdn.test"), "http://secure:4");
}

TEST_F(ProxyEnvironment, NoProxyNamesHostsAndDomains) {
    setenv("http_proxy", "http://proxy:8080", 1);
    // The list mixes both separators and both domain forms: ", " leaves an empty entry to skip,
    // and ".corp.test" must cover corp.test itself as well.
    setenv("no_proxy", "internal.test, .corp.test,10.1.2.3", 1);
    struct Case {
        const char* host;
        bool proxied;
    } cases[] = {
        {"internal.test", false}, {"a.internal.test", false}, {"xinternal.test", true},
        {"corp.test", false},     {"b.corp.test", false},     {"10.1.2.3", false},
        {"cdn.test", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!EnvironmentProxy("http", c.host).empty(), c.proxied) << c.host;
    }
    // http_proxy is still set, so the empty result can only come from the star.
    setenv("no_proxy", "*", 1);
    EXPECT_EQ(EnvironmentProxy("http", "cdn.test"), "");
}

TEST(IsLoopbackHost, LocalhostAndTheLoopbackNets) {
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    }
    // Near misses: the first address past the 127 block, a name that merely begins with localhost,
    // and the address after ::1.
    for (const char* host : {"128.0.0.1", "10.0.0.1", "localhost.example", "::2", "cdn.test"}) {
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
    }
}

}  // namespace
}  // namespace platform::http
