/*
 * Checks how proxy texts are split and which source of settings decides the proxies for a URL. The
 * splitting tests call SplitProxyText directly, while the fixture tests write registry values and
 * environment variables and then call DiscoverProxies. The fixture's scoped members come before
 * any setting a test makes, so each test starts from the same state.
 */
#include "analytics/proxy_discovery.h"

#include <gtest/gtest.h>

#include "platform/http/user_proxy_settings.h"
#include "platform/registry/registry_store.h"
#include "support/machine_root_support.h"

namespace hlv::analytics::http {
namespace {

using Proxies = std::vector<std::string>;

TEST(SplitProxyText, KeepsHttpAndBarePieces) {
    struct Case {
        std::u16string text;
        Proxies proxies;
    } cases[] = {
        {u"http=p1:80;https=p2:443", {"p1:80"}},
        {u"p3:8080", {"p3:8080"}},
        {u"ftp=p4:21", {}},
        {u"", {}},
        {u";;", {}},
        {u"=", {}},
        {u"http=", {""}},
        {u"HTTP=p:80", {"p:80"}},
        {u"http=p:80=x", {"p:80"}},
        {u"https=a:1;p5:1;http=p6:2", {"p5:1", "p6:2"}},
        {u"http=\u4e2d:80", {"\xe4\xb8\xad:80"}},
    };
    for (const Case& c : cases) {
        Proxies proxies;
        SplitProxyText(c.text, &proxies);
        EXPECT_EQ(proxies, c.proxies);
    }
}

TEST(SplitProxyText, CutsTheTextAt259Bytes) {
    // The text is 5 + 250 + 5 = 260 bytes long, one over the limit, so only the port digit at the
    // end is lost.
    std::u16string text = u"http=" + std::u16string(250, u'a') + u";p7:1";
    Proxies proxies;
    SplitProxyText(text, &proxies);
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies[0], std::string(250, 'a'));
    EXPECT_EQ(proxies[1], "p7:");  // 5 + 250 + 1 + 3 = 259 bytes kept
}

class ProxyDiscovery : public ::testing::Test {
  protected:
    // The assertions return from this helper only, so a test goes on after a failed write.
    void SetValue(const char* name, platform::registry::Value value) {
        std::string key(platform::http::kProxySettingsKey);
        auto& store = platform::registry::CurrentRegistryStore();
        ASSERT_EQ(store.CreateKey(platform::registry::Hive::kCurrentUser, key), 0u);
        ASSERT_EQ(store.SetValue(platform::registry::Hive::kCurrentUser, key, name, value), 0u);
    }
    // Registry text is UTF-16 with the low byte first, so a zero follows each character. This
    // holds for ASCII input only, and no terminator is added.
    static platform::registry::Value Text(const std::string& text) {
        platform::registry::Value value{platform::registry::kRegSz, {}};
        for (char c : text) value.data.insert(value.data.end(), {static_cast<uint8_t>(c), 0});
        return value;
    }
    static platform::registry::Value Dword(uint8_t v) {
        return {platform::registry::kRegDword, {v, 0, 0, 0}};
    }

    zvtest::ScopedMachineRoot root_;
    // The proxy variables of the machine running the tests must not decide the results.
    zvtest::ScopedEnv httpProxy_{"http_proxy", std::nullopt};
    zvtest::ScopedEnv allProxy_{"all_proxy", std::nullopt};
    zvtest::ScopedEnv noProxy_{"no_proxy", std::nullopt};
};

constexpr char kUrl[] = "http://analytics.test:3724/submit/HLVN_APP";

TEST_F(ProxyDiscovery, EnvironmentWithoutRegistrySettings) {
    // The old entry shows that the list is cleared even when there is no proxy to add.
    Proxies proxies{"stale"};
    EXPECT_TRUE(DiscoverProxies(kUrl, &proxies));
    EXPECT_TRUE(proxies.empty());
    zvtest::ScopedEnv proxy("http_proxy", "http://envproxy:3128");
    EXPECT_TRUE(DiscoverProxies(kUrl, &proxies));
    EXPECT_EQ(proxies, Proxies{"http://envproxy:3128"});
    // The host analytics.test ends in ".test", so the proxy is bypassed. That still counts as
    // success, with an empty list.
    zvtest::ScopedEnv bypass("no_proxy", ".test");
    EXPECT_TRUE(DiscoverProxies(kUrl, &proxies));
    EXPECT_TRUE(proxies.empty());
}

TEST_F(ProxyDiscovery, RegistrySettingsWinOverTheEnvironment) {
    zvtest::ScopedEnv proxy("http_proxy", "http://envproxy:3128");
    SetValue("ProxyServer", Text("http=p1:80;https=p2:443"));
    Proxies proxies;
    EXPECT_TRUE(DiscoverProxies(kUrl, &proxies));
    EXPECT_TRUE(proxies.empty());  // not enabled
    SetValue("ProxyEnable", Dword(1));
    EXPECT_TRUE(DiscoverProxies(kUrl, &proxies));
    EXPECT_EQ(proxies, Proxies{"p1:80"});
}

TEST_F(ProxyDiscovery, ScriptOrDetectionFailsSoTheCallerGoesDirect) {
    SetValue("ProxyEnable", Dword(1));
    SetValue("ProxyServer", Text("p3:8080"));
    // Detection takes the lookup path although a fixed proxy is enabled, and p3:8080 is not used
    // as a fallback.
    SetValue("AutoDetect", Dword(1));
    Proxies proxies;
    EXPECT_FALSE(DiscoverProxies(kUrl, &proxies));
    // With detection off, the script address alone must lead to the lookup.
    SetValue("AutoDetect", Dword(0));
    SetValue("AutoConfigURL", Text("http://wpad.test/proxy.pac"));
    EXPECT_FALSE(DiscoverProxies(kUrl, &proxies));
    EXPECT_TRUE(proxies.empty());
    // An empty URL fails before any settings are read.
    EXPECT_FALSE(DiscoverProxies("", &proxies));
}

}  // namespace
}  // namespace hlv::analytics::http
