/*
 * Checks the registry path of ReadUserProxySettings, its failure path and the automatic lookup
 * that always fails. The tests that read settings first take a scoped machine root. Values are
 * then stored as raw bytes, so the decoding of UTF-16 text and of little-endian numbers is tested
 * along with the lookup.
 */
#include "platform/http/user_proxy_settings.h"

#include <gtest/gtest.h>

#include "platform/registry/registry_store.h"
#include "support/machine_root_support.h"
#include "support/registry_fake.h"

namespace platform::http {
namespace {

TEST(ReadUserProxySettings, RegistryValuesWithinTheirSize) {
    zvtest::ScopedMachineRoot root;
    // Set to a value that differs from the stored one: the expected "p:1" shows that an existing
    // key wins over the environment.
    zvtest::ScopedEnv proxy("http_proxy", "http://envproxy:1");
    auto& store = registry::CurrentRegistryStore();
    std::string key(kProxySettingsKey);
    ASSERT_EQ(store.CreateKey(registry::Hive::kCurrentUser, key), 0u);
    // "p:1" without a terminator, and a script URL cut at its terminator.
    store.SetValue(registry::Hive::kCurrentUser, key, "ProxyServer",
                   {registry::kRegSz, {'p', 0, ':', 0, '1', 0}});
    // Three UTF-16 units: "u", the terminator, "x". Only "u" may come back.
    store.SetValue(registry::Hive::kCurrentUser, key, "AutoConfigURL",
                   {registry::kRegSz, {'u', 0, 0, 0, 'x', 0}});
    store.SetValue(registry::Hive::kCurrentUser, key, "ProxyEnable",
                   {registry::kRegDword, {1, 0, 0, 0}});
    UserProxySettings settings;
    ASSERT_TRUE(ReadUserProxySettings("host.test", &settings));
    EXPECT_EQ(settings.proxy, u"p:1");
    EXPECT_EQ(settings.autoConfigUrl, u"u");
    EXPECT_FALSE(settings.autoDetect);
}

TEST(ReadUserProxySettings, UnreadableRegistryFails) {
    zvtest::ScopedMachineRoot root;
    zvtest::FakeRegistryStore store;
    store.openStatus = registry::kBadDatabase;
    UserProxySettings settings;
    EXPECT_FALSE(ReadUserProxySettings("host.test", &settings));
}

TEST(LookUpAutoProxy, NotAvailableHere) {
    // Starts filled, so the check below proves that a failed lookup clears the output.
    std::u16string proxies = u"old";
    EXPECT_FALSE(LookUpAutoProxy("http://a.test/", u"http://wpad.test/proxy.pac", &proxies));
    EXPECT_TRUE(proxies.empty());
}

}  // namespace
}  // namespace platform::http
