#pragma once

#include <cstdint>

#include "platform/registry/registry_store.h"

namespace zvtest {

// Passes every call to the real store (the hives under $ZV_MACHINE_ROOT) unless the test set a
// failure for that kind of call. While it lives it is the installed store. One at a time.
class FakeRegistryStore : public platform::registry::RegistryStore {
  public:
    FakeRegistryStore();
    ~FakeRegistryStore() override;
    FakeRegistryStore(const FakeRegistryStore&) = delete;
    FakeRegistryStore& operator=(const FakeRegistryStore&) = delete;

    // 0: pass through; anything else is answered instead.
    uint32_t openStatus = 0;
    uint32_t createStatus = 0;
    uint32_t queryStatus = 0;
    uint32_t setStatus = 0;
    uint32_t deleteStatus = 0;
    int sets = 0;

    uint32_t OpenKey(platform::registry::Hive hive, std::string_view path) override;
    uint32_t CreateKey(platform::registry::Hive hive, std::string_view path) override;
    uint32_t QueryValue(platform::registry::Hive hive, std::string_view path, std::string_view name,
                        platform::registry::Value* value) override;
    uint32_t SetValue(platform::registry::Hive hive, std::string_view path, std::string_view name,
                      const platform::registry::Value& value) override;
    uint32_t DeleteValue(platform::registry::Hive hive, std::string_view path,
                         std::string_view name) override;

  private:
    platform::registry::FileRegistryStore real_;
};

}  // namespace zvtest
