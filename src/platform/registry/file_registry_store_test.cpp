/*
 * Exercises the file-backed registry store against real files under a temporary machine root:
 * value round trips, names in differing case, damaged hives, nesting limits, administrator rights
 * and concurrent writers. The fixture gives each test its own root and store, so a test starts
 * without a hive. Some tests go only through the store's methods, while others write or read the
 * JSON document directly, which checks the format on disk apart from the code that produces it.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "platform/registry/registry_store.h"
#include "support/identity_fake.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

using platform::registry::FileRegistryStore;
using platform::registry::Hive;
using platform::registry::Value;
namespace reg = platform::registry;

constexpr const char* kKey = "Software\\Zelvarn Entertainment\\Zelvarn Error";

class FileRegistryStoreTest : public ::testing::Test {
  protected:
    std::filesystem::path HivePath() const { return root_.path() / "registry" / "HKCU.json"; }

    // Has to be in place before the first store call, since the store looks up its folder anew on
    // each operation.
    zvtest::ScopedMachineRoot root_;
    FileRegistryStore store_;
};

// The bytes must come back as stored, even where they do not fit the type. "Unterminated" lacks
// the two closing zero bytes, and "Odd" has three bytes, which is no whole number of UTF-16 units.
// The bytes of "Dword" are 0x04d2 in little-endian order, or 1234.
TEST_F(FileRegistryStoreTest, ValuesKeepTheirTypeAndExactBytes) {
    ASSERT_EQ(store_.CreateKey(Hive::kCurrentUser, kKey), reg::kSuccess);
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"Dword", reg::kRegDword, {0xd2, 0x04, 0, 0}},
        {"Unterminated", reg::kRegSz, {'a', 0, 'b', 0}},
        {"Odd", reg::kRegSz, {'a', 0, 'b'}},
        {"Binary", reg::kRegBinary, {0, 0xff, 0, 0x10}},
        {"Empty", reg::kRegSz, {}},
        {"", reg::kRegSz, {'d', 0}},  // the key's default value
    };
    for (const Case& c : cases)
        ASSERT_EQ(store_.SetValue(Hive::kCurrentUser, kKey, c.name, Value{c.type, c.data}),
                  reg::kSuccess)
            << c.name;
    for (const Case& c : cases) {
        Value value;
        ASSERT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, c.name, &value), reg::kSuccess)
            << c.name;
        EXPECT_EQ(value.type, c.type) << c.name;
        EXPECT_EQ(value.data, c.data) << c.name;
    }
}

TEST_F(FileRegistryStoreTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(store_.CreateKey(Hive::kCurrentUser, kKey), reg::kSuccess);
    ASSERT_EQ(store_.SetValue(Hive::kCurrentUser, "SOFTWARE\\zelvarn entertainment\\ZELVARN ERROR",
                              "UserUUID", Value{reg::kRegSz, {'x', 0}}),
              reg::kSuccess);
    // Differs from the first spelling only in case, so it must replace that value and not add a
    // second one.
    ASSERT_EQ(store_.SetValue(Hive::kCurrentUser, kKey, "useruuid", Value{reg::kRegSz, {'y', 0}}),
              reg::kSuccess);
    Value value;
    ASSERT_EQ(
        store_.QueryValue(Hive::kCurrentUser, "software\\ZELVARN ENTERTAINMENT\\zelvarn error",
                          "USERUUID", &value),
        reg::kSuccess);
    EXPECT_EQ(value.data, (std::vector<uint8_t>{'y', 0}));

    // The document is read directly and indexed with the original key names, to show which
    // spelling was stored.
    json::Object document;
    json::Reader::Read(zvtest::ReadFile(HivePath()), document);
    const json::Object& error = document["Software"]
                                    .ToObject()["Zelvarn Entertainment"]
                                    .ToObject()["Zelvarn Error"]
                                    .ToObject();
    ASSERT_EQ(error.Size(), 1u);
    EXPECT_EQ(error.begin()->name, "UserUUID");
    json::Object record = error.begin()->element.AsObject();
    EXPECT_EQ(record["type"].ToString().Value(), "REG_SZ");
    // 0x79 is 'y', followed by the zero byte, so the second value did replace the first.
    EXPECT_EQ(record["data"].ToString().Value(), "7900");
}

TEST_F(FileRegistryStoreTest, ReadsAHiveWrittenByHand) {
    // "BadHex" and "BadType" have the shape of value records, so the hive loads and only the
    // queries of those two fail: 'g' is no hex digit, and REG_FANCY is not in the type table.
    // "0A0b" mixes upper and lower case, which decoding accepts.
    zvtest::WriteFile(HivePath(), R"({"software": {"zelvarn entertainment": {"halvane": {
        "AnalyticsEnabled": {"type": "REG_DWORD", "data": "00000000"},
        "Nested": {"Inner": {"type": "REG_BINARY", "data": "0A0b"}},
        "BadHex": {"type": "REG_BINARY", "data": "0g"},
        "BadType": {"type": "REG_FANCY", "data": "00"}}}}})");
    constexpr const char* key = "Software\\Zelvarn Entertainment\\Halvane";
    Value value;
    ASSERT_EQ(store_.QueryValue(Hive::kCurrentUser, key, "AnalyticsEnabled", &value),
              reg::kSuccess);
    EXPECT_EQ(value.type, reg::kRegDword);
    EXPECT_EQ(value.data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(store_.OpenKey(Hive::kCurrentUser, std::string(key) + "\\Nested"), reg::kSuccess);
    ASSERT_EQ(store_.QueryValue(Hive::kCurrentUser, std::string(key) + "\\Nested", "Inner", &value),
              reg::kSuccess);
    EXPECT_EQ(value.data, (std::vector<uint8_t>{0x0a, 0x0b}));
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, key, "BadHex", &value), reg::kBadDatabase);
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, key, "BadType", &value), reg::kBadDatabase);
    // A key is not a value, and a value is not a key.
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, key, "Nested", &value), reg::kNotFound);
    EXPECT_EQ(store_.OpenKey(Hive::kCurrentUser, std::string(key) + "\\AnalyticsEnabled"),
              reg::kNotFound);
}

TEST_F(FileRegistryStoreTest, MissingKeysAndValues) {
    Value value;
    EXPECT_EQ(store_.OpenKey(Hive::kCurrentUser, kKey), reg::kNotFound) << "no hive yet";
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, "UserUUID", &value), reg::kNotFound);
    EXPECT_EQ(store_.SetValue(Hive::kCurrentUser, kKey, "UserUUID", Value{reg::kRegSz, {}}),
              reg::kNotFound)
        << "values go only into existing keys";
    ASSERT_EQ(store_.CreateKey(Hive::kCurrentUser, kKey), reg::kSuccess);
    // With the key now present, the same status means that the value itself is missing.
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, "UserUUID", &value), reg::kNotFound);
    EXPECT_EQ(store_.DeleteValue(Hive::kCurrentUser, kKey, "UserUUID"), reg::kNotFound);
    EXPECT_EQ(store_.OpenKey(Hive::kLocalMachine, kKey), reg::kNotFound) << "hives are apart";
}

TEST_F(FileRegistryStoreTest, DeleteRemovesOnlyThatValue) {
    ASSERT_EQ(store_.CreateKey(Hive::kCurrentUser, kKey), reg::kSuccess);
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(
            store_.SetValue(Hive::kCurrentUser, kKey, name, Value{reg::kRegDword, {1, 0, 0, 0}}),
            reg::kSuccess);
    // The capital letter shows that deletion matches names the way queries do. The middle one of
    // three is removed, so the loss of a neighbour on either side would show.
    ASSERT_EQ(store_.DeleteValue(Hive::kCurrentUser, kKey, "B"), reg::kSuccess);
    Value value;
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, "a", &value), reg::kSuccess);
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, "b", &value), reg::kNotFound);
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, "c", &value), reg::kSuccess);
}

TEST_F(FileRegistryStoreTest, UnreadableHiveIsNeitherReadNorOverwritten) {
    const std::string garbage = "{ not json";
    zvtest::WriteFile(HivePath(), garbage);
    Value value;
    EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, "UserUUID", &value), reg::kBadDatabase);
    // A change has to load the hive first, so it stops there, before Save, and the file keeps its
    // bytes.
    EXPECT_EQ(store_.CreateKey(Hive::kCurrentUser, kKey), reg::kBadDatabase);
    EXPECT_EQ(zvtest::ReadFile(HivePath()), garbage);
}

// What is not a hive of keys and {"type", "data"} values is damaged: it is neither read nor
// overwritten, and nothing in the hive's place is waited on.
TEST_F(FileRegistryStoreTest, DamagedHivesAreRefusedAndKept) {
    // An unfinished document: the cases that use it supply the member "x" and close the braces.
    // The value "v" beside it is valid, so a query for "v" fails only because the whole hive is
    // checked on load.
    const std::string valueOf = R"({"Software": {"v": {"type": "REG_SZ", "data": "00"}, "x": )";
    // "too large" carries 17 MiB of zeros in an otherwise valid record, one more than the 16 MiB
    // limit, so only its size can get it refused.
    struct Case {
        const char* what;
        std::string text;  // empty: a FIFO
    } cases[] = {
        {"number", valueOf + "1}}"},
        {"overflowing number", valueOf + "1e999}}"},
        {"text", valueOf + "\"text\"}}"},
        {"array", valueOf + "[]}}"},
        {"null", valueOf + "null}}"},
        {"value with more", valueOf + R"({"type": "REG_SZ", "data": "00", "more": 1}}})"},
        {"value without data", valueOf + R"({"type": "REG_SZ"}}})"},
        {"number as data", valueOf + R"({"type": "REG_SZ", "data": 0}}})"},
        {"root not an object", "[1]"},
        {"too large", "{\"a\": {\"type\": \"REG_SZ\", \"data\": \"" +
                          std::string(17u << 20, '0') + "\"}}"},
        {"fifo", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // mkfifo fails when the name already exists, so the file of the case before is removed
        // first.
        std::filesystem::remove(HivePath());
        if (c.text.empty()) {
            ASSERT_EQ(mkfifo(HivePath().c_str(), 0600), 0);
        } else {
            zvtest::WriteFile(HivePath(), c.text);
        }
        Value value;
        EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, "Software", "v", &value),
                  reg::kBadDatabase);
        EXPECT_EQ(store_.SetValue(Hive::kCurrentUser, "Software", "v", Value{reg::kRegSz, {}}),
                  reg::kBadDatabase);
        EXPECT_EQ(store_.CreateKey(Hive::kCurrentUser, "Other"), reg::kBadDatabase);
        // Opening the FIFO to read it back would block, so only the text cases are compared.
        if (!c.text.empty()) {
            EXPECT_TRUE(zvtest::ReadFile(HivePath()) == c.text) << "kept as it was";
        }
    }
}

// A key deeper than the hive's reader takes would make the whole hive unreadable once written.
TEST_F(FileRegistryStoreTest, KeysNestNoDeeperThanAHiveReadsBack) {
    ASSERT_EQ(store_.CreateKey(Hive::kCurrentUser, kKey), reg::kSuccess);
    ASSERT_EQ(store_.SetValue(Hive::kCurrentUser, kKey, "Kept", Value{reg::kRegSz, {'k', 0}}),
              reg::kSuccess);
    // 510 is the deepest path allowed, two below the reader's limit of 512; 511 is the first one
    // refused, and 600 lies well past it.
    struct Case {
        size_t depth;
        uint32_t status;
    } cases[] = {{510, reg::kSuccess}, {511, reg::kBadKey}, {600, reg::kBadKey}};
    for (const Case& c : cases) {
        std::string path;
        // Joins as many keys named "k" as the depth asks for: a depth of 3 gives k\k\k.
        for (size_t i = 0; i < c.depth; ++i) path += (i ? "\\k" : "k");
        EXPECT_EQ(store_.CreateKey(Hive::kCurrentUser, path), c.status) << c.depth;
        Value value;
        // The value stored at the start must stay readable after each attempt, which shows that
        // the deep path did not spoil the whole hive.
        EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey, "Kept", &value), reg::kSuccess)
            << c.depth;
        if (c.status == reg::kSuccess) {
            // A value record adds one more level, so the deepest key must still take a value and
            // give it back.
            EXPECT_EQ(store_.SetValue(Hive::kCurrentUser, path, "Deep", Value{reg::kRegSz, {}}),
                      reg::kSuccess);
            EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, path, "Deep", &value), reg::kSuccess);
        }
    }
}

TEST_F(FileRegistryStoreTest, MachineHiveChangesNeedAnAdministrator) {
    zvtest::FakeIdentity identity;
    // The right is asked for on each change, so switching the fake's euid takes effect with the
    // next call: 1000 is an ordinary user, 0 is root.
    identity.euid = 1000;
    EXPECT_EQ(store_.CreateKey(Hive::kLocalMachine, "Software"), reg::kAccessDenied);
    identity.euid = 0;
    ASSERT_EQ(store_.CreateKey(Hive::kLocalMachine, "Software"), reg::kSuccess);
    ASSERT_EQ(store_.SetValue(Hive::kLocalMachine, "Software", "Debugger", Value{reg::kRegSz, {}}),
              reg::kSuccess);
    identity.euid = 1000;
    EXPECT_EQ(store_.DeleteValue(Hive::kLocalMachine, "Software", "Debugger"), reg::kAccessDenied);
    Value value;
    EXPECT_EQ(store_.QueryValue(Hive::kLocalMachine, "Software", "Debugger", &value), reg::kSuccess)
        << "anyone may read";
}

TEST_F(FileRegistryStoreTest, ConcurrentWritersLoseNothing) {
    ASSERT_EQ(store_.CreateKey(Hive::kCurrentUser, kKey), reg::kSuccess);
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own store, so only the folder lock keeps their changes apart.
            // Without it, two writers could load the same hive, and the later save would drop the
            // earlier value. Names such as "2-7" are unique to a thread, so 4 threads with 25
            // names each must leave 100 values.
            FileRegistryStore store;
            for (int i = 0; i < kEach; ++i) {
                std::string name = std::to_string(t) + "-" + std::to_string(i);
                EXPECT_EQ(store.SetValue(Hive::kCurrentUser, kKey, name,
                                         Value{reg::kRegDword, {uint8_t(i), 0, 0, 0}}),
                          reg::kSuccess);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            Value value;
            EXPECT_EQ(store_.QueryValue(Hive::kCurrentUser, kKey,
                                        std::to_string(t) + "-" + std::to_string(i), &value),
                      reg::kSuccess);
        }
    }
    // Each successful save renames its temporary file away, so none may remain.
    EXPECT_FALSE(std::filesystem::exists(HivePath().string() + ".tmp"));
    struct stat status {};
    ASSERT_EQ(::stat(HivePath().c_str(), &status), 0);
    // 0022 selects the write bits of group and others, which are absent from the mode 0644 that
    // Save asks for.
    EXPECT_EQ(status.st_mode & 0022, 0u);
}

}  // namespace
