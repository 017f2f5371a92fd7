/*
 * Tests the lookup against a fake resolver's table and once against the system's own resolver.
 */
#include "core/process/resolve_host_addresses.h"

#include <gtest/gtest.h>

#include "support/dns_fake.h"

namespace Zelvarn::System {
namespace {

TEST(ResolveHostAddresses, AnswersFromTheResolver) {
    zvtest::FakeResolver resolver;
    resolver.table = {
        {"cdn.example.test", {"10.0.0.1", "10.0.0.2"}}, {"alias.example.test", {}},  // only a CNAME
    };
    // The existing entry must survive, since addresses are appended.
    std::vector<std::string> addresses = {"kept"};
    ASSERT_TRUE(ResolveHostAddresses("cdn.example.test", &addresses));
    EXPECT_EQ(addresses, (std::vector<std::string>{"kept", "10.0.0.1", "10.0.0.2"}));
    addresses.clear();
    EXPECT_TRUE(ResolveHostAddresses("alias.example.test", &addresses));
    EXPECT_TRUE(addresses.empty());
    EXPECT_FALSE(ResolveHostAddresses("missing.example.test", &addresses));
    EXPECT_FALSE(ResolveHostAddresses(nullptr, &addresses));
    // The three are the cdn, alias and missing names; the null host returns before the resolver is
    // reached.
    EXPECT_EQ(resolver.queries.size(), 3u) << "a null name is not looked up";
}

// No fake is installed here, so this covers the real lookup path with a name that needs no outside
// server.
TEST(ResolveHostAddresses, LocalhostThroughTheSystem) {
    std::vector<std::string> addresses;
    ASSERT_TRUE(ResolveHostAddresses("localhost", &addresses));
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses[0], "127.0.0.1");
}

}  // namespace
}  // namespace Zelvarn::System
