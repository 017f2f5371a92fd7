/*
 * Tests the id from both sides: values of several types and lengths planted in a JSON hive are
 * read, and written ids are read back and inspected as raw bytes. Failures are provoked with a
 * missing key and with a fake store whose statuses can be set.
 */
#include "core/registry/user_uuid.h"

#include <cstring>

#include <gtest/gtest.h>

#include "core/system/last_error.h"
#include "platform/registry/registry_store.h"
#include "support/machine_root_support.h"
#include "support/registry_fake.h"
#include "support/temp_dir.h"

namespace {

namespace reg = platform::registry;
constexpr const char* kKey = "Software\\Zelvarn Entertainment\\Zelvarn Error";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Taken as unsigned char so that bytes from 0x80 up do not become negative indexes; 0xd2 gives
    // the digits d and 2.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// UTF-16LE of an ASCII text, without a terminator.
std::string Wide(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class UserUuidTest : public ::testing::Test {
  protected:
    void StoreValue(const char* type, const std::string& bytes) {
        zvtest::WriteFile(
            root_.path() / "registry" / "HKCU.json",
            std::string(R"({"Software": {"Zelvarn Entertainment": {"Zelvarn Error": {)"
                        R"("UserUUID": {"type": ")") +
                type + R"(", "data": ")" + Hex(bytes) + R"("}}}}})");
    }
    zvtest::ScopedMachineRoot root_;
};

TEST_F(UserUuidTest, ValuesWrittenByOthersReadToTheirSize) {
    struct Case {
        const char* what;
        const char* type;
        // Bytes containing NULs are built with an explicit length or count, since a string made
        // from a plain literal would end at the first one.
        std::string bytes;
        bool read;
        // Null stands for a long text, where only the cut to 63 characters is checked. The sizes
        // probe the read buffer's limit: 4096 units are 8192 bytes and just fit, while 4097 are
        // 8194 and fail.
        const char* text;  // what out holds afterwards
    } cases[] = {
        {"dword", "REG_DWORD", std::string("\xd2\x04\0\0", 4), true, "1234"},
        {"unterminated", "REG_SZ", Wide("abc"), true, "abc"},
        {"terminated", "REG_SZ", Wide("abc") + std::string(2, '\0') + Wide("zz"), true, "abc"},
        {"odd length", "REG_SZ", Wide("abc") + "d", true, "abc"},
        {"cut to 63", "REG_SZ", Wide(std::string(70, 'u')), true, nullptr},
        {"fills the buffer", "REG_SZ", Wide(std::string(4096, 'x')), true, nullptr},
        {"too big", "REG_SZ", Wide(std::string(4097, 'x')), false, "unchanged"},
        {"short dword", "REG_DWORD", std::string("\xd2\x04\0", 3), false, "unchanged"},
        {"binary", "REG_BINARY", "\x01\x02", true, "unchanged"},
        {"empty", "REG_SZ", "", true, ""},
    };
    for (const Case& c : cases) {
        StoreValue(c.type, c.bytes);
        char out[kUserUuidSize];
        // Non-zero filler exposes a missing terminator, which leftover zeros would hide.
        std::memset(out, 0x7F, sizeof out);
        std::strcpy(out, "unchanged");
        EXPECT_EQ(ReadUserUuid(out), c.read) << c.what;
        if (c.text) {
            EXPECT_STREQ(out, c.text) << c.what;
        } else {
            EXPECT_EQ(std::strlen(out), kUserUuidSize - 1) << c.what;
        }
    }
}

TEST_F(UserUuidTest, WrittenIdReadsBack) {
    // The second id starts with two characters of three UTF-8 bytes, so its length differs between
    // the encodings: 8 bytes here, 4 units in the store.
    const char* ids[] = {"8C7B2A6E-1F0D-4C3B-9A8E-7D6C5B4A3F21", "\xe7\x94\xa8\xe6\x88\xb7-1"};
    for (const char* id : ids) {
        ASSERT_TRUE(WriteUserUuid(id));
        char out[kUserUuidSize] = {};
        ASSERT_TRUE(ReadUserUuid(out));
        EXPECT_STREQ(out, id);
    }
    reg::Value value;
    // Asks the store directly, because reading through ReadUserUuid would hide the byte order and
    // a stored terminator. The value is the second id, the last one written.
    ASSERT_EQ(
        reg::FileRegistryStore().QueryValue(reg::Hive::kCurrentUser, kKey, "UserUUID", &value),
        reg::kSuccess);
    EXPECT_EQ(value.type, reg::kRegSz);
    // U+7528 and U+6237 with the low byte first, then the two ASCII characters with a zero high
    // byte.
    EXPECT_EQ(value.data, (std::vector<uint8_t>{0x28, 0x75, 0x37, 0x62, '-', 0, '1', 0}))
        << "UTF-16 without a terminator";
}

TEST_F(UserUuidTest, MissingKeyAndFailedWrites) {
    char out[kUserUuidSize] = "unchanged";
    // Starts from zero, so the kNotFound below must come from this read.
    Zelvarn::System::SetLastError(0);
    EXPECT_FALSE(ReadUserUuid(out));
    EXPECT_EQ(Zelvarn::System::GetLastError(), reg::kNotFound);
    EXPECT_STREQ(out, "unchanged");

    // Declared after the read above, which has to find no key in the file store.
    zvtest::FakeRegistryStore store;
    store.setStatus = reg::kAccessDenied;
    EXPECT_FALSE(WriteUserUuid("id"));
    EXPECT_EQ(Zelvarn::System::GetLastError(), reg::kAccessDenied);
    // With setStatus back at success, the kIoFailed below can only come from creating the key.
    store.setStatus = 0;
    store.createStatus = reg::kIoFailed;
    EXPECT_FALSE(WriteUserUuid("id"));
    EXPECT_EQ(Zelvarn::System::GetLastError(), reg::kIoFailed);
    EXPECT_FALSE(WriteUserUuid(nullptr));
}

}  // namespace
