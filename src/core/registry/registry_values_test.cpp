/*
 * Writes a small JSON hive below a temporary machine root and reads it back through the functions
 * under test. The cases cover the path length limit, the reported type and size, and the error
 * left behind by failures at different stages.
 */
#include "core/registry/registry_values.h"

#include <gtest/gtest.h>

#include "core/system/last_error.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace {

namespace reg = platform::registry;

class RegistryValuesTest : public ::testing::Test {
  protected:
    // The argument is a JSON fragment holding the members of the Halvane key; the four closing
    // braces match the four objects opened before it.
    void WriteHive(const std::string& halvaneValues) {
        zvtest::WriteFile(
            root_.path() / "registry" / "HKCU.json",
            R"({"Software": {"Zelvarn Entertainment": {"Halvane": {)" + halvaneValues + "}}}}");
    }
    zvtest::ScopedMachineRoot root_;
};

TEST_F(RegistryValuesTest, MakerPathIsNeverCut) {
    char path[kMakerRegistryPathSize];
    ASSERT_TRUE(BuildMakerRegistryPath(path, "Halvane"));
    EXPECT_STREQ(path, "Software\\Zelvarn Entertainment\\Halvane");
    // 31 is the length of the fixed prefix and 1 the terminator, so 228 characters fill the buffer
    // exactly and one more must be refused.
    std::string longest(kMakerRegistryPathSize - 1 - 31, 'k');
    ASSERT_TRUE(BuildMakerRegistryPath(path, longest.c_str()));
    EXPECT_EQ(std::string(path).size(), kMakerRegistryPathSize - 1);
    EXPECT_FALSE(BuildMakerRegistryPath(path, (longest + "k").c_str()));
    // The buffer held the longest path until now, so this shows that a refusal also clears it.
    EXPECT_STREQ(path, "");
}

TEST_F(RegistryValuesTest, ReadsTypeSizeAndBytes) {
    // The data is hex, one pair per byte in stored order: 01000000 is the little-endian number 1,
    // so buffer[0] is 1. The text has three bytes, one and a half UTF-16 units, and its size must
    // not be rounded.
    WriteHive(R"("AnalyticsEnabled": {"type": "REG_DWORD", "data": "01000000"},
                 "Text": {"type": "REG_SZ", "data": "300000"})");
    uint32_t type = 99, size = 99;
    uint8_t buffer[256] = {};
    // The name is asked for in lower case although it is stored in mixed case, so the lookup has
    // to ignore case.
    ASSERT_TRUE(
        ReadUserRegistryValue(&type, &size, "Halvane", "analyticsenabled", buffer, sizeof buffer));
    EXPECT_EQ(type, reg::kRegDword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 1);
    ASSERT_TRUE(ReadUserRegistryValue(&type, &size, "Halvane", "Text", buffer, sizeof buffer));
    EXPECT_EQ(type, reg::kRegSz);
    EXPECT_EQ(size, 3u) << "the stored size, odd or not";
}

TEST_F(RegistryValuesTest, FailuresLeaveTheRegistryErrorBehind) {
    WriteHive(R"("Big": {"type": "REG_BINARY", "data": "0102030405"})");
    // The three cases fail at different points: opening the key, finding the value, and fitting
    // its five bytes into four.
    struct Case {
        const char* subkey;
        const char* name;
        uint32_t bufferSize;
        uint32_t error;
    } cases[] = {
        {"Missing", "AnalyticsEnabled", 256, reg::kNotFound},
        {"Halvane", "AnalyticsEnabled", 256, reg::kNotFound},
        {"Halvane", "Big", 4, reg::kMoreData},
    };
    for (const Case& c : cases) {
        // Cleared so that the error of an earlier case cannot satisfy the check below.
        Zelvarn::System::SetLastError(0);
        uint32_t type = 99, size = 99;
        uint8_t buffer[256] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_FALSE(ReadUserRegistryValue(&type, &size, c.subkey, c.name, buffer, c.bufferSize))
            << c.name;
        EXPECT_EQ(Zelvarn::System::GetLastError(), c.error) << c.name;
        EXPECT_EQ(buffer[0], 0xAA) << "nothing written past a small buffer";
    }
}

TEST_F(RegistryValuesTest, QueryWithoutBufferGivesTheSize) {
    WriteHive(R"("Big": {"type": "REG_BINARY", "data": "0102030405"})");
    RegistryKey key;
    ASSERT_EQ(OpenUserKey("Software\\Zelvarn Entertainment\\Halvane", &key), reg::kSuccess);
    uint32_t type = 0, size = 0;
    // A null buffer is answered before the sizes are compared, so a bufferSize of 0 does not lead
    // to kMoreData.
    EXPECT_EQ(QueryRegistryValueUtf8(0, &size, std::move(key), "Big", &type, nullptr),
              reg::kSuccess);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, reg::kRegBinary);
    EXPECT_EQ(OpenUserKey("Software\\Nobody", &key), reg::kNotFound);
    EXPECT_NE(QueryRegistryValueUtf8(0, &size, RegistryKey(), "Big", &type, nullptr), reg::kSuccess)
        << "a key that is not open";
}

}  // namespace
