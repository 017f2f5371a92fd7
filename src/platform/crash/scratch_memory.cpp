/*
 * Maps private anonymous pages on construction and unmaps them on destruction; a zero size or a
 * refused mapping leaves the pointer null, so nothing gets unmapped.
 */
#include "platform/crash/scratch_memory.h"

#include <sys/mman.h>

namespace platform::crash {

ScratchMemory::ScratchMemory(size_t size) : size_(size) {
    if (size == 0) return;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping != MAP_FAILED) data_ = mapping;
}

ScratchMemory::~ScratchMemory() {
    if (data_) ::munmap(data_, size_);
}

}  // namespace platform::crash
