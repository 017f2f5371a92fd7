#pragma once

#include <cstdint>

namespace Zelvarn::Patch {

// Where a patch's bytes come from when they are not all in memory yet.
class IStream {
  public:
    virtual ~IStream() = default;
    // Reads up to length bytes at the current position; returns the count.
    virtual uint32_t Read(void* destination, uint32_t length) = 0;
    virtual bool ReadAt(uint64_t position, void* destination, uint32_t length) = 0;
};

// Supplies nothing: used when the whole patch is already in memory.
class NullStream final : public IStream {
  public:
    constexpr NullStream() = default;
    uint32_t Read(void*, uint32_t) override { return 0; }
    bool ReadAt(uint64_t, void*, uint32_t) override { return false; }
};

// The one stream every in-memory patch shares; it holds no state.
NullStream* SharedNullStream();

// A patch's bytes: the first `loaded` of `total` are in `data`.
struct PatchBuffer {
    uint64_t loaded = 0;
    uint8_t* data = nullptr;
    uint64_t total = 0;
    bool ownsData = false;
    IStream* stream = nullptr;

    PatchBuffer() = default;
    PatchBuffer(const PatchBuffer&) = delete;
    PatchBuffer& operator=(const PatchBuffer&) = delete;
    ~PatchBuffer();

    // Makes the first offset + length bytes available; false when they lie past the end or
    // cannot be read.
    bool Ensure(uint64_t offset, uint64_t length);
};

}  // namespace Zelvarn::Patch
