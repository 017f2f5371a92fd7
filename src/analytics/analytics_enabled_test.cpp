/*
 * Checks the analytics switch at two levels: the number parser on plain strings, and the whole
 * read against a registry store filled for each case. Both tests are tables of inputs and expected
 * results, and the failure message names the row. The registry cases cover the stored types, a
 * missing value and a value too large for the reader's buffer.
 */
#include "analytics/analytics_enabled.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/registry/registry_store.h"
#include "support/machine_root_support.h"

namespace hlv::analytics {
namespace {

using platform::registry::Value;

// Has to be the key that the reader reaches through the short name "Halvane"; otherwise every case
// would look absent and read as on.
constexpr char kKey[] = "Software\\Zelvarn Entertainment\\Halvane";

// UTF-16 bytes of the text, without a terminator unless the text has one.
std::vector<uint8_t> Utf16(const std::string& text) {
    // Widens each char with a zero high byte, low byte first, so it suits ASCII texts only.
    std::vector<uint8_t> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// "09" is octal, so the 9 ends the number after the 0. "0x" has no digit after the prefix and is
// read as octal 0, while "12ab" stops at the "a" because its base is 10.
TEST(ParseUnsignedCNumber, FollowsTheCPrefixRules) {
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"0x10", 16}, {"0X1f", 31}, {"010", 8}, {"09", 0},  {"10", 10}, {"12ab", 12},
        {"abc", 0},   {"", 0},      {"0x", 0},  {"  7", 7}, {"0xg", 0}, {"0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseUnsignedCNumber(c.text), c.value) << c.text;
    EXPECT_NE(ParseUnsignedCNumber("-1"), 0u);  // strtoul wraps a negative number
}

// The high-byte DWORD is 0x01000000, so it is on only if all four bytes are read. The long text is
// 200 zeros, 400 bytes in UTF-16: parsed it would be off, so the expected "on" can only come from
// the failed read.
TEST(ReadAnalyticsEnabled, ValueTypesAndTexts) {
    struct Case {
        const char* what;
        std::optional<Value> value;  // nullopt: no value at all
        bool enabled;
    } cases[] = {
        {"absent", std::nullopt, true},
        {"dword 0", Value{platform::registry::kRegDword, {0, 0, 0, 0}}, false},
        {"dword 1", Value{platform::registry::kRegDword, {1, 0, 0, 0}}, true},
        {"dword high byte", Value{platform::registry::kRegDword, {0, 0, 0, 1}}, true},
        // Unterminated texts are read within their stored size.
        {"sz 0", Value{platform::registry::kRegSz, Utf16("0")}, false},
        {"sz 0x10", Value{platform::registry::kRegSz, Utf16("0x10")}, true},
        {"sz 010", Value{platform::registry::kRegSz, Utf16("010")}, true},
        {"sz letters", Value{platform::registry::kRegSz, Utf16("abc")}, false},
        {"sz empty", Value{platform::registry::kRegSz, {}}, false},
        {"sz terminated 1", Value{platform::registry::kRegSz, Utf16(std::string("1\0", 2))}, true},
        {"sz 0 then terminator and more",
         Value{platform::registry::kRegSz, Utf16(std::string("0\0"
                                                             "9",
                                                             3))},
         false},
        {"binary", Value{platform::registry::kRegBinary, {1}}, false},
        // Larger than the 256-byte buffer: the read fails, so analytics stay on.
        {"sz too long", Value{platform::registry::kRegSz, Utf16(std::string(200, '0'))}, true},
    };
    for (const Case& c : cases) {
        // Made anew in each round and before the store is fetched, so that no case depends on the
        // value an earlier one wrote.
        zvtest::ScopedMachineRoot root;
        auto& store = platform::registry::CurrentRegistryStore();
        // The absent case creates neither the key nor the value.
        if (c.value) {
            ASSERT_EQ(store.CreateKey(platform::registry::Hive::kCurrentUser, kKey), 0u);
            ASSERT_EQ(store.SetValue(platform::registry::Hive::kCurrentUser, kKey,
                                     "AnalyticsEnabled", *c.value),
                      0u);
        }
        EXPECT_EQ(ReadAnalyticsEnabled(), c.enabled) << c.what;
    }
}

}  // namespace
}  // namespace hlv::analytics
