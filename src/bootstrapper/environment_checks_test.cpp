/*
 * Runs the environment checks against a fake identity and a scoped machine root, so each test
 * picks the user, the service's start type and the registry contents. The fixture provides both,
 * and the tests change the identity between calls to see the same function answer for different
 * users. Where a registry failure is needed, a fake store with a chosen status is put in place for
 * one block.
 */
#include "bootstrapper/environment_checks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>

#include "core/registry/user_uuid.h"
#include "platform/registry/registry_store.h"
#include "support/identity_fake.h"
#include "support/machine_root_support.h"
#include "support/registry_fake.h"

namespace {

using platform::registry::Hive;
using platform::registry::Value;

constexpr char kAgentOptionsKey[] =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\Agent.exe";

class EnvironmentChecksTest : public ::testing::Test {
  protected:
    // Describes the service as a file named after it that holds the start type as text; nullopt
    // leaves no file, which stands for a service that is not installed. The old file is removed
    // first so that nothing carries over from the previous table row.
    void SetService(std::optional<std::string> startType) {
        std::filesystem::path services = root_.path() / "services";
        std::filesystem::create_directories(services);
        std::filesystem::remove(services / "seclogon");
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before a check reads it.
        if (startType) std::ofstream(services / "seclogon") << *startType;
    }

    zvtest::ScopedMachineRoot root_;
    zvtest::FakeIdentity identity_;
};

TEST_F(EnvironmentChecksTest, ElevationAndSecondaryLogonTable) {
    // The rows vary one condition at a time. With "3" and no helper the service is enabled but
    // elevation is still impossible; with "4" a user fails while an administrator passes, since
    // only users depend on the service. Text that is not a number gives the same answers as a
    // missing service.
    struct Case {
        bool admin;
        std::optional<std::string> startType;
        bool helper;
        bool seclogon;
        bool possible;
    } cases[] = {
        {false, "2", true, true, true},
        {false, "3", true, true, true},
        {false, "4", true, false, false},
        {false, std::nullopt, true, false, false},
        {false, "3", false, true, false},
        {false, "garbage", true, false, false},
        {true, "4", true, false, true},
        {true, std::nullopt, true, false, true},
        {true, "2", false, true, false},
    };
    for (const Case& c : cases) {
        SetService(c.startType);
        // Uid 0 plays the administrator and 1000 an ordinary user.
        identity_.euid = c.admin ? 0 : 1000;
        identity_.elevationHelper = c.helper ? std::optional<std::string>("/usr/bin/helper")
                                             : std::nullopt;
        std::string label = std::string(c.admin ? "admin" : "user") + " service " +
                            c.startType.value_or("missing") + (c.helper ? " helper" : " no helper");
        EXPECT_EQ(Bootstrapper::IsSecondaryLogonEnabled(), c.seclogon) << label;
        EXPECT_EQ(Bootstrapper::IsElevationPossible(), c.possible) << label;
    }
}

TEST_F(EnvironmentChecksTest, DebuggerEntryRepair) {
    auto& store = platform::registry::CurrentRegistryStore();
    Value text{platform::registry::kRegSz, {'x', 0}};

    identity_.euid = 0;
    // No key at all, then a key without the value: nothing to do.
    EXPECT_TRUE(Bootstrapper::RepairAgentDebuggerOption());
    ASSERT_EQ(store.CreateKey(Hive::kLocalMachine, kAgentOptionsKey), 0u);
    // A neighbouring value that the repair has to leave alone; the last check of this test looks
    // for it again.
    ASSERT_EQ(store.SetValue(Hive::kLocalMachine, kAgentOptionsKey, "GlobalFlag", text), 0u);
    EXPECT_TRUE(Bootstrapper::RepairAgentDebuggerOption());

    ASSERT_EQ(store.SetValue(Hive::kLocalMachine, kAgentOptionsKey, "Debugger", text), 0u);
    // A user who may not change the machine's registry: the entry stays.
    identity_.euid = 1000;
    // The query finds the value, but the delete does not succeed, so the answer is false.
    EXPECT_FALSE(Bootstrapper::RepairAgentDebuggerOption());
    identity_.euid = 0;
    {
        // Replaces the current store until the block ends. Its query has to succeed, as a
        // not-found answer would return true before the delete is tried.
        zvtest::FakeRegistryStore refusing;
        refusing.deleteStatus = platform::registry::kAccessDenied;
        EXPECT_FALSE(Bootstrapper::RepairAgentDebuggerOption());
    }
    {
        // A hive that cannot be read does not say the entry is gone.
        zvtest::FakeRegistryStore broken;
        broken.queryStatus = platform::registry::kBadDatabase;
        EXPECT_FALSE(Bootstrapper::RepairAgentDebuggerOption());
    }
    // After three failed repairs the value must still be in the real store, otherwise the
    // successful repair below would prove nothing.
    Value value;
    EXPECT_EQ(store.QueryValue(Hive::kLocalMachine, kAgentOptionsKey, "Debugger", &value), 0u);

    EXPECT_TRUE(Bootstrapper::RepairAgentDebuggerOption());
    EXPECT_EQ(store.QueryValue(Hive::kLocalMachine, kAgentOptionsKey, "Debugger", &value),
              platform::registry::kNotFound);
    EXPECT_EQ(store.QueryValue(Hive::kLocalMachine, kAgentOptionsKey, "GlobalFlag", &value), 0u);
}

TEST_F(EnvironmentChecksTest, TheUserIdIsMadeOnceInUpperCaseAndReused) {
    std::string first = Bootstrapper::GetUserUuid();
    ASSERT_EQ(first.size(), 36u);
    for (char c : first) {
        EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) ||
                    (c >= 'A' && c <= 'F'))
            << first;
    }
    // Index 14 is the version digit: eight digits, a dash, four digits and another dash come
    // before it.
    EXPECT_EQ(first[14], '4') << first;
    EXPECT_EQ(Bootstrapper::GetUserUuid(), first);
    char stored[kUserUuidSize] = {};
    ASSERT_TRUE(ReadUserUuid(stored));
    EXPECT_EQ(std::string(stored), first);

    // A value of a type the reader does not take is replaced by a new id.
    auto& store = platform::registry::CurrentRegistryStore();
    const char* key = "Software\\Zelvarn Entertainment\\Zelvarn Error";
    // Three bytes of binary data make ReadUserUuid leave the text empty, which sends GetUserUuid
    // down the path that generates and stores an id.
    ASSERT_EQ(store.SetValue(Hive::kCurrentUser, key, "UserUUID",
                             Value{platform::registry::kRegBinary, {1, 2, 3}}),
              0u);
    std::string replaced = Bootstrapper::GetUserUuid();
    EXPECT_EQ(replaced.size(), 36u);
    EXPECT_NE(replaced, first);
    Value value;
    ASSERT_EQ(store.QueryValue(Hive::kCurrentUser, key, "UserUUID", &value), 0u);
    // The new id is stored as text, so the write replaced the type as well as the data.
    EXPECT_EQ(value.type, platform::registry::kRegSz);
}

TEST_F(EnvironmentChecksTest, NewUuidsDiffer) {
    char a[Bootstrapper::kUuidTextSize], b[Bootstrapper::kUuidTextSize];
    Bootstrapper::NewUuidString(a);
    Bootstrapper::NewUuidString(b);
    EXPECT_EQ(std::string(a).size(), 36u);
    // Each id has 122 random bits, so an accidental match is not a practical concern.
    EXPECT_STRNE(a, b);
}

TEST_F(EnvironmentChecksTest, TheProcessUserSid) {
    identity_.euid = 1234;
    EXPECT_EQ(Bootstrapper::GetProcessUserSid(), "S-1-22-1-1234");
    // The uid is asked for on each call, so the change shows at once.
    identity_.euid = 0;
    EXPECT_EQ(Bootstrapper::GetProcessUserSid(), "S-1-22-1-0");
}

}  // namespace
