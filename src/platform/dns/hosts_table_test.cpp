/*
 * Checks the table at three levels: parsing a text given in memory, reading the file under a
 * temporary machine root, and the system resolver that asks the table first. The rejected inputs
 * each carry a name of their own, so a lookup of that name shows whether its line was skipped.
 */
#include "platform/dns/hosts_table.h"

#include <gtest/gtest.h>

#include "platform/dns/resolver.h"
#include "support/machine_root_support.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"

namespace {

using platform::dns::HostsTable;

// The marker tells a name that is not in the table from a lookup that succeeded with an empty
// list.
std::vector<std::string> Lookup(const HostsTable& table, const std::string& host) {
    std::vector<std::string> addresses;
    if (!table.Lookup(host, &addresses)) return {"(none)"};
    return addresses;
}

TEST(HostsTable, ParsesTheHostsForm) {
    // The last line is built with an explicit length, since its NUL would otherwise end the
    // string: 9 characters of address, the NUL, "junk", a space, "nul.test" and the newline make
    // 24. Its address field must be refused whole, not read as 127.7.0.7.
    const HostsTable table = HostsTable::Parse(
        "# the stand-in machine\n"
        "127.7.0.2   patch.kelvorn.test  PATCH-EU.kelvorn.test # the eu region\n"
        "127.7.0.3\tpatch.kelvorn.test\r\n"
        "127.7.0.2 patch.kelvorn.test\n"  // the same answer twice
        "::1 v6only.test\n"
        "127.7.0.4\n"
        "not-an-address bad.test\n"
        "127.1 short.test\n"
        "0127.0.0.1 octal.test\n"
        "127.7.0.5 bad/name.test good.test a..b.test\n"
        "  \n"
        "127.7.0.6 trailing.test.\n" +
        std::string("127.7.0.7\0junk nul.test\n", 24));
    struct Case {
        const char* host;
        std::vector<std::string> expected;
    } cases[] = {
        {"patch.kelvorn.test", {"127.7.0.2", "127.7.0.3"}},
        {"Patch-EU.Kelvorn.Test", {"127.7.0.2"}},
        {"patch-eu.kelvorn.test.", {"127.7.0.2"}},
        {"good.test", {"127.7.0.5"}},
        {"trailing.test", {"127.7.0.6"}},
        {"v6only.test", {"(none)"}},
        {"bad.test", {"(none)"}},
        {"short.test", {"(none)"}},
        {"octal.test", {"(none)"}},
        {"bad/name.test", {"(none)"}},
        {"a..b.test", {"(none)"}},
        {"nul.test", {"(none)"}},
        {"the", {"(none)"}},
        {"", {"(none)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lookup(table, c.host), c.expected) << c.host;
}

TEST(HostsTable, ReadFromTheMachineRootOnlyWhenSafe) {
    zvtest::ScopedMachineRoot root;
    EXPECT_TRUE(HostsTable::FromMachine().empty());
    EXPECT_FALSE(std::filesystem::exists(root.path())) << "a reader creates no machine root";

    const auto hosts = root.path() / "hosts";
    zvtest::WriteFile(hosts, "127.7.0.9 collector.kelvorn.test\n");
    EXPECT_EQ(Lookup(HostsTable::FromMachine(), "collector.kelvorn.test"),
              std::vector<std::string>{"127.7.0.9"});

    zvtest::TempDir elsewhere;
    // The link's target is a valid table, so an empty result can come only from refusing the link,
    // not from bad contents.
    zvtest::WriteFile(elsewhere / "planted", "127.7.0.10 collector.kelvorn.test\n");
    std::filesystem::remove(hosts);
    zvtest::Plant(hosts, zvtest::Planted::kLink, elsewhere / "planted");
    EXPECT_TRUE(HostsTable::FromMachine().empty()) << "a link is not followed";
    std::filesystem::remove(hosts);
    // A plain blocking open of a FIFO for reading would wait for a writer, and none comes here, so
    // a mistake would hang the test.
    zvtest::Plant(hosts, zvtest::Planted::kFifo);
    EXPECT_TRUE(HostsTable::FromMachine().empty()) << "a FIFO is not waited on";
    std::filesystem::remove(hosts);

    std::string big = "127.7.0.9 collector.kelvorn.test\n";
    // The first line stays valid and the '#' padding is a mere comment, which leaves the size, one
    // byte past the limit, as the sole reason for an empty table.
    big.resize(platform::dns::kMaxHostsTableBytes + 1, '#');
    zvtest::WriteFile(hosts, big);
    EXPECT_TRUE(HostsTable::FromMachine().empty()) << "too large";
}

// The system resolver answers from the table before it asks getaddrinfo.
TEST(SystemResolver, NameKnownOnlyToTheHostsTable) {
    zvtest::ScopedMachineRoot root;
    platform::dns::SystemResolver resolver;
    std::vector<std::string> addresses;
    // The .invalid domain is reserved and does not resolve, so the later success must come from
    // the file. The same resolver object sees the new file because the table is read on each call.
    EXPECT_FALSE(resolver.ResolveA("patch.kelvorn.invalid", &addresses));
    zvtest::WriteFile(root.path() / "hosts", "127.7.0.2 patch.kelvorn.invalid localhost\n");
    ASSERT_TRUE(resolver.ResolveA("patch.kelvorn.invalid", &addresses));
    EXPECT_EQ(addresses, std::vector<std::string>{"127.7.0.2"});
    addresses.clear();
    ASSERT_TRUE(resolver.ResolveA("localhost", &addresses));
    EXPECT_EQ(addresses, std::vector<std::string>{"127.7.0.2"}) << "the table holds over";
}

}  // namespace
