#pragma once

#include <cstddef>

// Zeroed memory straight from the system (mmap), for the crash handling, which must not use
// the heap. Pages are only backed once they are touched.
namespace platform::crash {

class ScratchMemory {
  public:
    explicit ScratchMemory(size_t size);
    ~ScratchMemory();
    ScratchMemory(const ScratchMemory&) = delete;
    ScratchMemory& operator=(const ScratchMemory&) = delete;

    // Null when the system had no memory for it.
    void* data() const { return data_; }
    size_t size() const { return data_ ? size_ : 0; }

  private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform::crash
