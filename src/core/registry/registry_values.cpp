/*
 * Reads registry values of the current user below one fixed key by building the path, opening the
 * key and querying the value. ReadUserRegistryValue chains these steps and turns the first failure
 * into the thread's last error; the lower functions hand their status back instead. An open key is
 * just a hive and a path, so the query goes back to the store with both.
 */
#include "core/registry/registry_values.h"

#include <cstring>

#include "core/string/bounded.h"
#include "core/system/last_error.h"
#include "platform/file/win_error.h"

namespace {

constexpr const char kMakerKey[] = "Software\\Zelvarn Entertainment\\";

}  // namespace

bool BuildMakerRegistryPath(char* buffer, const char* subkey) {
    if (!buffer) return false;
    buffer[0] = 0;
    // sizeof counts the terminator, hence the minus one. The prefix is 31 bytes, so a subkey of
    // 228 gives 259 and fits with its terminator, while 229 gives 260 and is refused.
    size_t length = sizeof kMakerKey - 1 + Zelvarn::String::Length(subkey);
    if (length >= kMakerRegistryPathSize) return false;
    Zelvarn::String::Copy(kMakerRegistryPathSize, buffer, kMakerKey);
    Zelvarn::String::Append(subkey, kMakerRegistryPathSize, buffer);
    return true;
}

uint32_t OpenUserKey(const char* path, RegistryKey* key) {
    if (!path || !key) return platform::kErrorInvalidParameter;
    uint32_t status = platform::registry::CurrentRegistryStore().OpenKey(
        platform::registry::Hive::kCurrentUser, path);
    // On failure the caller's key keeps its former state.
    if (status == platform::registry::kSuccess)
        *key = RegistryKey(platform::registry::Hive::kCurrentUser, path);
    return status;
}

uint32_t QueryRegistryValueUtf8(uint32_t bufferSize, uint32_t* size, RegistryKey key,
                                const char* name, uint32_t* type, void* buffer) {
    if (!key.IsOpen()) return platform::kErrorInvalidHandle;
    platform::registry::Value value;
    uint32_t status = platform::registry::CurrentRegistryStore().QueryValue(
        key.hive(), key.path(), name ? name : "", &value);
    if (status != platform::registry::kSuccess) return status;
    if (type) *type = value.type;
    uint32_t count = static_cast<uint32_t>(value.data.size());
    // The size is reported before the buffer is judged, so a caller with too little room learns
    // how much to provide: a value of 5 bytes with a bufferSize of 4 sets 5 and answers kMoreData.
    if (size) *size = count;
    if (!buffer) return platform::registry::kSuccess;
    if (bufferSize < count) return platform::registry::kMoreData;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(buffer, value.data.data(), count);
    return platform::registry::kSuccess;
}

bool ReadUserRegistryValue(uint32_t* type, uint32_t* size, const char* subkey, const char* name,
                           void* buffer, uint32_t bufferSize) {
    *type = platform::registry::kRegDword;
    *size = 0;
    char path[kMakerRegistryPathSize];
    if (!BuildMakerRegistryPath(path, subkey)) {
        Zelvarn::System::SetLastError(platform::kErrorFilenameExcedRange);
        return false;
    }
    RegistryKey key;
    uint32_t status = OpenUserKey(path, &key);
    if (status == platform::registry::kSuccess)
        status = QueryRegistryValueUtf8(bufferSize, size, std::move(key), name, type, buffer);
    if (status != platform::registry::kSuccess) {
        Zelvarn::System::SetLastError(status);
        return false;
    }
    return true;
}
