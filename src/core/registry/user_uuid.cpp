/*
 * Keeps the user's id as one registry value, UTF-8 towards callers and UTF-16 in the store.
 * Reading goes through ReadUserRegistryValue, which records its own errors, and then converts by
 * the stored type. Both writers end in WriteUserUuidW, which creates the key before setting the
 * value and reports store errors through Fail.
 */
#include "core/registry/user_uuid.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/registry/registry_values.h"
#include "core/string/bounded.h"
#include "core/string/format.h"
#include "core/string/utf.h"
#include "core/system/last_error.h"

namespace {

constexpr const char kErrorSubkey[] = "Zelvarn Error";
constexpr const char kUserUuidName[] = "UserUUID";
// Room for 4096 UTF-16 units; a longer value makes the read fail as a whole and is not cut.
constexpr uint32_t kReadBufferSize = 8192;

bool Fail(uint32_t status) {
    Zelvarn::System::SetLastError(status);
    return false;
}

}  // namespace

bool ReadUserUuid(char* out) {
    if (!out) return false;
    std::vector<uint8_t> buffer(kReadBufferSize);
    uint32_t type = 0, size = 0;
    if (!ReadUserRegistryValue(&type, &size, kErrorSubkey, kUserUuidName, buffer.data(),
                               kReadBufferSize))
        return false;
    if (type == platform::registry::kRegSz) {
        // The stored bytes are all there is: no terminator is promised.
        std::vector<char16_t> units(size / 2 + 1, u'\0');
        // Rounds down to whole units: 7 bytes copy 6 and give 3 units. The extra element keeps the
        // vector non-empty when size is 0.
        std::memcpy(units.data(), buffer.data(), size / 2 * 2);
        size_t count = 0;
        while (count < size / 2 && units[count] != u'\0') ++count;
        size_t written = 0;
        // One byte of out is held back from the conversion, so the terminator at out[written]
        // still fits when all 63 are used.
        Zelvarn::Utf16ToUtf8(static_cast<int64_t>(count), out, kUserUuidSize - 1, units.data(),
                             &written);
        out[written] = 0;
        return true;
    }
    if (type == platform::registry::kRegDword) {
        if (size != 4) return false;
        // Built byte by byte from little-endian order, whatever the host's own order: d2 04 00 00
        // gives 210 + 4 * 256 = 1234.
        uint32_t value = static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
                         static_cast<uint32_t>(buffer[2]) << 16 |
                         static_cast<uint32_t>(buffer[3]) << 24;
        Zelvarn::String::Format(kUserUuidSize, out, "%u", value);
        return true;
    }
    // Another type counts as success with out untouched, so a caller that must notice this has to
    // fill out beforehand.
    return true;
}

bool WriteUserUuid(const char* text) {
    if (!text) return false;
    // UTF-16 never needs more units than UTF-8 has bytes, so the byte length plus a terminator is
    // enough.
    std::vector<char16_t> wide(Zelvarn::String::Length(text) + 1);
    if (Zelvarn::Utf8ToUtf16(wide.size(), text, wide.data()) != 0) return false;
    return WriteUserUuidW(wide.data());
}

bool WriteUserUuidW(const char16_t* text) {
    if (!text) return false;
    size_t length = 0;
    while (text[length]) ++length;
    char path[kMakerRegistryPathSize];
    // Cannot fail here: the prefix of 31 and the subkey of 13 characters are far below the limit.
    BuildMakerRegistryPath(path, kErrorSubkey);
    platform::registry::RegistryStore& store = platform::registry::CurrentRegistryStore();
    uint32_t status = store.CreateKey(platform::registry::Hive::kCurrentUser, path);
    if (status != platform::registry::kSuccess) return Fail(status);
    platform::registry::Value value;
    value.type = platform::registry::kRegSz;
    value.data.resize(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // Low byte first, so U+7528 is stored as 28 75.
        value.data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        value.data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    status = store.SetValue(platform::registry::Hive::kCurrentUser, path, kUserUuidName, value);
    if (status != platform::registry::kSuccess) return Fail(status);
    return true;
}
