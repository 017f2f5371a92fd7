#pragma once

#include <cstdint>

#include "storage/storage_source.h"

namespace Zelvarn::Storage {

// The remote source of a storage unit: the manifest's servers.
class HttpSource : public StorageSource {
  public:
    HttpSource(uint32_t pathId, uint64_t totalSize) : pathId_(pathId), totalSize_(totalSize) {}
    bool Fetch(void* buffer, uint64_t offset, uint32_t size) override;

  private:
    uint32_t pathId_;
    uint64_t totalSize_;
};

}  // namespace Zelvarn::Storage
