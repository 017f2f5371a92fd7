/*
 * Checks that the system resolver appends to the caller's list without duplicates and refuses an
 * empty name.
 */
#include "platform/dns/resolver.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Only names that need no network: the machine resolves these itself.
TEST(SystemResolver, LocalhostAndLiterals) {
    platform::dns::SystemResolver resolver;
    std::vector<std::string> addresses = {"kept"};
    ASSERT_TRUE(resolver.ResolveA("localhost", &addresses));
    ASSERT_GE(addresses.size(), 2u);
    EXPECT_EQ(addresses[0], "kept") << "appended to what the list held";
    EXPECT_EQ(addresses[1], "127.0.0.1");
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "127.0.0.1"), 1);

    // An address in dotted form is a valid input too: getaddrinfo converts it without a query, and
    // it comes back unchanged.
    addresses.clear();
    ASSERT_TRUE(resolver.ResolveA("10.1.2.3", &addresses));
    EXPECT_EQ(addresses, std::vector<std::string>{"10.1.2.3"});

    EXPECT_FALSE(resolver.ResolveA("", &addresses));
}

}  // namespace
