/*
 * Stands between the registry callers and a real file-backed store, which it owns: a nonzero
 * status set by the test is returned at once, and otherwise the call and its result pass straight
 * through.
 */
#include "support/registry_fake.h"

namespace zvtest {

using platform::registry::Hive;
using platform::registry::Value;

FakeRegistryStore::FakeRegistryStore() {
    platform::registry::SetRegistryStore(this);
}

FakeRegistryStore::~FakeRegistryStore() {
    platform::registry::SetRegistryStore(nullptr);
}

uint32_t FakeRegistryStore::OpenKey(Hive hive, std::string_view path) {
    // A forced status skips the real store entirely, so a simulated failure changes nothing on
    // disk.
    return openStatus ? openStatus : real_.OpenKey(hive, path);
}

uint32_t FakeRegistryStore::CreateKey(Hive hive, std::string_view path) {
    return createStatus ? createStatus : real_.CreateKey(hive, path);
}

uint32_t FakeRegistryStore::QueryValue(Hive hive, std::string_view path, std::string_view name,
                                       Value* value) {
    return queryStatus ? queryStatus : real_.QueryValue(hive, path, name, value);
}

uint32_t FakeRegistryStore::SetValue(Hive hive, std::string_view path, std::string_view name,
                                     const Value& value) {
    // Counts attempts, not successes: a write refused through setStatus still raises it.
    ++sets;
    return setStatus ? setStatus : real_.SetValue(hive, path, name, value);
}

uint32_t FakeRegistryStore::DeleteValue(Hive hive, std::string_view path, std::string_view name) {
    return deleteStatus ? deleteStatus : real_.DeleteValue(hive, path, name);
}

}  // namespace zvtest
