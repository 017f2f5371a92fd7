#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The registry of the stand-in machine: two hives of keys and values. Key paths are
// backslash-separated; key and value names compare without regard to ASCII case. Every
// operation answers a Windows error code, 0 for success.
namespace platform::registry {

enum class Hive {
    kCurrentUser,   // HKEY_CURRENT_USER
    kLocalMachine,  // HKEY_LOCAL_MACHINE: changed only by an administrator
};

enum ValueType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegDwordBigEndian = 5,
    kRegLink = 6,
    kRegMultiSz = 7,
    kRegQword = 11,
};

enum Status : uint32_t {
    kSuccess = 0,
    kNotFound = 2,        // ERROR_FILE_NOT_FOUND: no such key or value
    kAccessDenied = 5,    // ERROR_ACCESS_DENIED
    kMoreData = 234,      // ERROR_MORE_DATA: the caller's buffer is too small
    kBadDatabase = 1009,  // ERROR_BADDB: the hive cannot be read as a hive
    kBadKey = 1010,       // ERROR_BADKEY: a key nested deeper than a hive can hold
    kIoFailed = 1016,     // ERROR_REGISTRY_IO_FAILED
};

// A value: its type and its bytes exactly as stored (a REG_SZ keeps or lacks its terminator
// as it was written).
struct Value {
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

// The seam: the real implementation is the default, tests install another.
class RegistryStore {
  public:
    virtual ~RegistryStore() = default;

    // kSuccess when the key exists.
    virtual uint32_t OpenKey(Hive hive, std::string_view path) = 0;
    // Creates the key and its missing parents; an existing key is fine.
    virtual uint32_t CreateKey(Hive hive, std::string_view path) = 0;
    virtual uint32_t QueryValue(Hive hive, std::string_view path, std::string_view name,
                                Value* value) = 0;
    // Sets the value in an existing key, replacing one of the same name.
    virtual uint32_t SetValue(Hive hive, std::string_view path, std::string_view name,
                              const Value& value) = 0;
    virtual uint32_t DeleteValue(Hive hive, std::string_view path, std::string_view name) = 0;
};

// One JSON document per hive, <machine root>/registry/HKCU.json and HKLM.json: keys are
// nested objects, each value an object {"type": "REG_SZ", "data": "<hex bytes>"}. A change
// reads, edits and writes the whole document under an exclusive flock of the registry folder,
// to a temporary file that is then renamed over the hive, so readers see the old or the new
// hive, never a part.
class FileRegistryStore : public RegistryStore {
  public:
    uint32_t OpenKey(Hive hive, std::string_view path) override;
    uint32_t CreateKey(Hive hive, std::string_view path) override;
    uint32_t QueryValue(Hive hive, std::string_view path, std::string_view name,
                        Value* value) override;
    uint32_t SetValue(Hive hive, std::string_view path, std::string_view name,
                      const Value& value) override;
    uint32_t DeleteValue(Hive hive, std::string_view path, std::string_view name) override;
};

// The store in use: the real one unless a test installed another.
RegistryStore& CurrentRegistryStore();

// Installs another store (kept by the caller while installed); null restores the real one.
// Meant for tests, at points where no other thread uses it.
void SetRegistryStore(RegistryStore* store);

// "REG_SZ" and the like; false for a name the store does not know.
bool ValueTypeFromName(std::string_view name, uint32_t* type);
// The name of a type; "" for one without a name.
std::string_view ValueTypeName(uint32_t type);

}  // namespace platform::registry
