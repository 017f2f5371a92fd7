#pragma once

#include <cstdint>

namespace Zelvarn::Storage {

inline constexpr uint32_t kBlockSize = 0x4000;

// A byte range worked out for one fetch.
struct FetchExtent {
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t blockCount = 0;
    bool reachesEnd = false;  // the extent ends at or beyond the end of the range asked about
};

// One place a storage unit can take blocks from.
class StorageSource {
  public:
    virtual ~StorageSource() = default;
    virtual bool Fetch(void* buffer, uint64_t offset, uint32_t size) = 0;
    virtual bool SkipPresent(FetchExtent& extent) const;
    virtual bool GetMissingExtent(FetchExtent& extent) const;
    virtual void AlignRange(FetchExtent& extent) const;
};

// Holds nothing.
class CacheSource : public StorageSource {
  public:
    bool Fetch(void*, uint64_t, uint32_t) override { return false; }
};

}  // namespace Zelvarn::Storage
