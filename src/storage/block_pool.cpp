/*
 * Hands out runs of adjacent blocks from one fixed buffer and counts the uses of each block.
 * Allocation marks blocks with one use, AddReference adds uses, and Release takes one off; a block
 * with none is free. The counts are guarded by the pool's lock, and nothing here waits for space
 * except WaitForRelease, after which the caller must try again.
 */
#include "storage/block_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>

namespace Zelvarn::Storage::BlockPool {

namespace {

struct Pool {
    std::mutex lock;
    std::condition_variable released;
    uint64_t releases = 0;
    uint8_t uses[kBlocks] = {};
    // The size_t factor keeps the product out of 32-bit arithmetic; the bytes start uninitialized.
    std::unique_ptr<uint8_t[]> data{new uint8_t[size_t{kBlocks} * kBlockSize]};
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

Run Pack(uint32_t first, uint32_t count) {
    // First 5 and count 3 give 5 | 384 = 389. A count of 0 must give plain 0, whatever the first
    // block.
    return count == 0 ? 0 : (first & 0x7F) | ((count & 0x7F) << 7);
}

// Free runs from the lowest index: calls visit(first, length) until it answers false.
template <class Visit>
void ForEachFreeRun(const Pool& pool, Visit visit) {
    uint32_t i = 0;
    while (i < kBlocks) {
        while (i < kBlocks && pool.uses[i] != 0) ++i;
        const uint32_t first = i;
        while (i < kBlocks && pool.uses[i] == 0) ++i;
        // When the last block is in use, the walk ends with i equal to first, and no empty run is
        // visited.
        if (i > first && !visit(first, i - first)) return;
    }
}

Run Take(Pool& pool, uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) pool.uses[i] = 1;
    return Pack(first, count);
}

}  // namespace

Run Allocate(uint32_t n) {
    if (n == 0 || n > kMaxRun) return 0;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    Run run = 0;
    ForEachFreeRun(pool, [&](uint32_t first, uint32_t length) {
        if (length < n) return true;
        // Changes the counts in mid-walk, which is fine only because the next line stops it.
        run = Take(pool, first, n);
        return false;
    });
    return run;
}

Run AllocateLongestRun(uint32_t n) {
    n = std::min(n, kMaxRun);
    if (n == 0) return 0;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    uint32_t bestFirst = 0, bestLength = 0;
    ForEachFreeRun(pool, [&](uint32_t first, uint32_t length) {
        length = std::min(length, n);
        // The strict comparison keeps the earliest of equal runs. With n = 4 and free runs of 2, 6
        // and 3, the second is cut to 4 and ends the search.
        if (length > bestLength) bestFirst = first, bestLength = length;
        return bestLength < n;
    });
    return bestLength ? Take(pool, bestFirst, bestLength) : 0;
}

void AddReference(Run run, uint64_t count) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    // Rounds up to whole blocks: with 16 KiB blocks, 20000 bytes touch 2. The rest of the run
    // gains no use.
    const uint64_t blocks =
        std::min<uint64_t>(RunCount(run), (count + kBlockSize - 1) / kBlockSize);
    for (uint32_t i = RunFirst(run); i < RunFirst(run) + blocks; ++i) ++pool.uses[i];
}

void Release(Run run) {
    if (run == 0) return;
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        for (uint32_t i = RunFirst(run); i < RunFirst(run) + RunCount(run); ++i)
            if (pool.uses[i] > 0) --pool.uses[i];
        // Counts calls, not freed blocks, so a woken waiter may still find no room.
        ++pool.releases;
    }
    pool.released.notify_all();
}

uint8_t* Data(Run run) {
    // Needs no lock, as the buffer never moves. Run 0 would give block 0, so check for it first.
    return ThePool().data.get() + size_t{RunFirst(run)} * kBlockSize;
}

uint32_t FreeBlocks() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    // The free blocks may be scattered, so this many need not fit in one run.
    return static_cast<uint32_t>(std::count(pool.uses, pool.uses + kBlocks, 0));
}

void WaitForRelease(uint32_t milliseconds) {
    Pool& pool = ThePool();
    std::unique_lock<std::mutex> hold(pool.lock);
    // Only releases after this point end the wait; the comparison also ignores spurious wake-ups.
    const uint64_t seen = pool.releases;
    pool.released.wait_for(hold, std::chrono::milliseconds(milliseconds),
                           [&] { return pool.releases != seen; });
}

}  // namespace Zelvarn::Storage::BlockPool
