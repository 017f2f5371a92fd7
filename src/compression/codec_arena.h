#pragma once

#include <cstddef>
#include <cstdint>

namespace System_QComp {

// A per-thread block that zlib and LZMA take their working tables from, so a block's coding
// allocates nothing from the heap. Reset at the start of every call, never freed between
// calls; requests that do not fit go to the core allocator.
class CodecArena {
  public:
    static constexpr size_t kSize = 300'000;

    // The calling thread's arena, created on first use, freed when the thread ends.
    static CodecArena& ForThisThread();

    CodecArena();
    ~CodecArena();
    CodecArena(const CodecArena&) = delete;
    CodecArena& operator=(const CodecArena&) = delete;

    void Reset() { used_ = 0; }
    void* Allocate(size_t size);
    // Pointers inside the arena are released by the next Reset.
    void Free(void* block);

    bool Contains(const void* block) const;
    size_t used() const { return used_; }

  private:
    uint8_t* block_;
    size_t used_ = 0;
};

}  // namespace System_QComp
