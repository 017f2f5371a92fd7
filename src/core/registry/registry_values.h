#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/registry_store.h"

// Values below the maker's key of the current user. The functions answer a success flag (or
// a Windows error) and, where the Windows calls would, leave the error as the thread's last
// error (core/system/last_error.h).

// The key paths are built into buffers of this size.
inline constexpr size_t kMakerRegistryPathSize = 260;

// "Software\\Zelvarn Entertainment\\" + subkey into the buffer (kMakerRegistryPathSize bytes).
// False, with the empty text, when it does not fit: a cut path would name another key.
bool BuildMakerRegistryPath(char* buffer, const char* subkey);

// An open key of the current user.
class RegistryKey {
  public:
    RegistryKey() = default;
    RegistryKey(platform::registry::Hive hive, std::string path)
        : hive_(hive), path_(std::move(path)), open_(true) {}

    bool IsOpen() const { return open_; }
    platform::registry::Hive hive() const { return hive_; }
    const std::string& path() const { return path_; }

  private:
    platform::registry::Hive hive_ = platform::registry::Hive::kCurrentUser;
    std::string path_;
    bool open_ = false;
};

// Opens an existing key of the current user for reading; the Windows error, 0 on success.
uint32_t OpenUserKey(const char* path, RegistryKey* key);

// Reads the named value of the key (which the call consumes, so it is closed afterwards):
// the type into *type and the byte count into *size; the bytes go into buffer when it holds
// bufferSize >= the count, else nothing is written and the answer is ERROR_MORE_DATA (234). A
// null buffer asks for the size only. Answers the Windows error, 0 on success.
uint32_t QueryRegistryValueUtf8(uint32_t bufferSize, uint32_t* size, RegistryKey key,
                                const char* name, uint32_t* type, void* buffer);

// Reads one value of "Software\\Zelvarn Entertainment\\" + subkey. *type starts as REG_DWORD
// and *size as 0. On failure the thread's last error is the registry's error and the answer
// is false.
bool ReadUserRegistryValue(uint32_t* type, uint32_t* size, const char* subkey, const char* name,
                           void* buffer, uint32_t bufferSize);
