#pragma once

#include <cstdint>
#include <mutex>

#include "storage/storage_source.h"

// The 128 blocks of 16 KiB in which downloaded data waits for write-back. A run of blocks is
// packed into 32 bits: bits 0-6 the first block, bits 7-13 the count (1 to 127); 0 is none.
namespace Zelvarn::Storage::BlockPool {

inline constexpr uint32_t kBlocks = 128;
inline constexpr uint32_t kMaxRun = 127;

using Run = uint32_t;

inline uint32_t RunFirst(Run run) {
    return run & 0x7F;
}
inline uint32_t RunCount(Run run) {
    return (run >> 7) & 0x7F;
}

// The first run of at least n free blocks from the lowest index; exactly n are taken.
Run Allocate(uint32_t n);
// The longest free run of at most n blocks (the first among equals).
Run AllocateLongestRun(uint32_t n);
// One more use of the blocks that hold count bytes of the run.
void AddReference(Run run, uint64_t count);
void Release(Run run);
uint8_t* Data(Run run);
uint32_t FreeBlocks();
// Waits up to the time for a block to be released.
void WaitForRelease(uint32_t milliseconds);

}  // namespace Zelvarn::Storage::BlockPool
