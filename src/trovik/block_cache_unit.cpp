/*
 * Keeps four blocks of a file in memory between the callers and the layer below. Small reads and
 * writes go through these blocks, while stretches of whole blocks pass straight down after the
 * cached copies are dealt with. Changed blocks go down when their buffer is needed, on flush and
 * on close. The state is created on open and hangs on the file; without it, requests are simply
 * passed on. Two ends are tracked: how far the file reaches for callers, and how far the layer
 * below is known to hold data.
 */
#include <algorithm>
#include <cstring>

#include "trovik/file_object.h"
#include "trovik/io_stack.h"
#include "trovik/memory_array.h"
#include "trovik/trovik_error.h"

// The aligned block cache turns arbitrary writes of a loose file into whole 1 MiB blocks.
namespace System_Trovik {
namespace {

using namespace Zelvarn::Trovik;

constexpr uint64_t kBlockSize = 1 << 20;
constexpr uint64_t kMemoryAlignment = 64 * 1024;
constexpr uint32_t kEntryCount = 4;
// Not a multiple of the block size, so it cannot equal a real block's position. It also sorts
// after all of them.
constexpr uint64_t kNoBlock = UINT64_MAX;

// An entry owns no memory: its buffer points into the state's one allocation and travels with the
// entry when entries change places.
struct CacheEntry {
    uint64_t position = kNoBlock;
    bool dirty = false;
    uint8_t* buffer = nullptr;
};

// logicalEnd is the size callers see, including bytes that are still only in the cache.
// physicalEnd is how far the lower layer has data to read; a block starting at or after it is made
// of zeros instead of being loaded.
struct BlockCacheState : UnitState {
    uint64_t base = 0;
    uint64_t logicalEnd = 0;
    uint64_t physicalEnd = 0;
    ByteArray memory;
    CacheEntry entries[kEntryCount];  // the most recently used first
};

BlockCacheState* CacheOf(const IoRequest* request) {
    return request->file->State<BlockCacheState>(kStateBlockCache);
}

// Sends a request of its own, so the caller's request stays as it was. The length is narrowed to
// 32 bits. On success done receives the length the lower layer left in the request, which may be
// shorter than asked; on failure it is untouched.
bool Below(const StackLayer* layer, FileObject* file, uint32_t operation, void* buffer,
           uint64_t position, uint64_t length, uint32_t* done = nullptr) {
    IoRequest request{};
    request.operation = operation;
    request.file = file;
    request.buffer = buffer;
    request.position = position;
    request.length = static_cast<uint32_t>(length);
    if (!CallBelow(layer, &request)) return false;
    if (done) *done = request.length;
    return true;
}

bool AllocateBlocks(BlockCacheState& state) {
    if (!state.memory.empty()) return true;
    // The additional 64 KiB leave room to round the start up: an address of 0x12345 becomes
    // 0x20000, and all four blocks still fit behind it.
    if (!state.memory.Allocate(kEntryCount * kBlockSize + kMemoryAlignment, false)) return false;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(state.memory.data());
    uint8_t* aligned =
        reinterpret_cast<uint8_t*>((raw + kMemoryAlignment - 1) & ~(kMemoryAlignment - 1));
    for (uint32_t i = 0; i < kEntryCount; ++i) state.entries[i].buffer = aligned + i * kBlockSize;
    return true;
}

bool WriteBack(const StackLayer* layer, FileObject* file, BlockCacheState& state,
               CacheEntry& entry) {
    if (!entry.dirty || entry.position == kNoBlock) return true;
    // The last block is cut at the logical end so that padding does not lengthen the file. With a
    // size of 1.5 MiB, the block at 1 MiB writes 512 KiB.
    const uint64_t length = std::min(kBlockSize, state.logicalEnd - entry.position);
    if (!Below(layer, file, kIoWrite, entry.buffer, entry.position, length)) return false;
    // Cleared only after the write succeeded, so a failed block stays dirty and can be tried
    // again.
    entry.dirty = false;
    state.physicalEnd = std::max(state.physicalEnd, entry.position + length);
    return true;
}

// Moving index 2 of A B C D gives C A B D. Entries change slots, so a pointer returned by Block
// holds good only until the next call of Block.
void MoveToFront(BlockCacheState& state, uint32_t index) {
    CacheEntry entry = state.entries[index];
    for (uint32_t i = index; i > 0; --i) state.entries[i] = state.entries[i - 1];
    state.entries[0] = entry;
}

// The cached block at a block position, loaded (into the least recently used entry) when missing.
CacheEntry* Block(const StackLayer* layer, FileObject* file, BlockCacheState& state,
                  uint64_t position) {
    if (!AllocateBlocks(state)) return nullptr;
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        if (state.entries[i].position == position) {
            MoveToFront(state, i);
            return &state.entries[0];
        }
    }
    CacheEntry& victim = state.entries[kEntryCount - 1];
    // The victim's changes must reach the layer below before its buffer is reused. If that fails,
    // the entry stays cached.
    if (!WriteBack(layer, file, state, victim)) return nullptr;
    // Marked empty before loading, so a failed read cannot leave the old position on a buffer with
    // other bytes.
    victim.position = kNoBlock;
    uint32_t got = 0;
    if (position < state.physicalEnd &&
        !Below(layer, file, kIoRead, victim.buffer, position, kBlockSize, &got))
        return nullptr;
    // Whatever the read did not deliver becomes zeros, and a block past the physical end is zeroed
    // entirely, so bytes of the evicted block do not show through.
    std::memset(victim.buffer + got, 0, kBlockSize - got);
    victim.position = position;
    victim.dirty = false;
    MoveToFront(state, kEntryCount - 1);
    return &state.entries[0];
}

bool CacheOpen(const StackLayer* layer, IoRequest* request) {
    if (!CallBelow(layer, request)) return false;
    auto state = std::make_unique<BlockCacheState>();
    IoRequest size{};
    size.operation = kIoGetSize;
    size.file = request->file;
    // If the size cannot be had, both ends stay 0 and the open still succeeds.
    if (CallBelow(layer, &size)) state->logicalEnd = state->physicalEnd = size.value;
    request->file->SetState(kStateBlockCache, std::move(state));
    return true;
}

bool FlushAll(const StackLayer* layer, FileObject* file, BlockCacheState& state) {
    // Pointers are sorted rather than the entries, which writes the blocks in ascending order
    // without disturbing their order of use.
    CacheEntry* order[kEntryCount];
    for (uint32_t i = 0; i < kEntryCount; ++i) order[i] = &state.entries[i];
    std::sort(order, order + kEntryCount,
              [](const CacheEntry* a, const CacheEntry* b) { return a->position < b->position; });
    bool ok = true;
    // WriteBack stands before the && so that the remaining blocks are still written after one has
    // failed.
    for (CacheEntry* entry : order) ok = WriteBack(layer, file, state, *entry) && ok;
    return ok;
}

bool CacheRead(const StackLayer* layer, IoRequest* request) {
    BlockCacheState* state = CacheOf(request);
    if (!state) return CallBelow(layer, request);
    FileObject* file = request->file;
    if (request->position < state->base) {
        AddArchiveError(kErrorAlignRange, "IOAlignUnit::Read - Range Error");
        SetArchiveErrorCode(kErrorAlignRange);
        return false;
    }
    // Reading at or past the end succeeds with a length of 0.
    if (request->position >= state->logicalEnd) {
        request->length = 0;
        return true;
    }
    uint64_t position = request->position;
    const uint64_t end = std::min<uint64_t>(position + request->length, state->logicalEnd);
    uint8_t* out = static_cast<uint8_t*>(request->buffer);
    while (position < end) {
        const uint64_t block = position / kBlockSize * kBlockSize;
        const uint64_t blockEnd = std::min(block + kBlockSize, end);
        // For a read from 0.5 to 3.25 MiB, the first half block comes from the cache, 1 to 3 MiB
        // go directly into the caller's buffer, and the last quarter comes from the cache again.
        if (position == block && block + kBlockSize <= end) {
            // Whole blocks go straight down, after their dirty cached copies.
            uint64_t wholeEnd = end / kBlockSize * kBlockSize;
            // Bytes that are only in the cache must go down first, or the direct read would return
            // the old ones.
            for (CacheEntry& entry : state->entries) {
                if (entry.position != kNoBlock && entry.position >= position &&
                    entry.position < wholeEnd && !WriteBack(layer, file, *state, entry))
                    return false;
            }
            uint32_t got = 0;
            if (!Below(layer, file, kIoRead, out, position, wholeEnd - position, &got))
                return false;
            out += wholeEnd - position;
            position = wholeEnd;
            continue;
        }
        CacheEntry* entry = Block(layer, file, *state, block);
        if (!entry) return false;
        std::memcpy(out, entry->buffer + (position - block), blockEnd - position);
        out += blockEnd - position;
        position = blockEnd;
    }
    // Reports what was delivered, which is less than asked when the logical end cut the read
    // short.
    request->length = static_cast<uint32_t>(end - request->position);
    return true;
}

bool CacheWrite(const StackLayer* layer, IoRequest* request) {
    BlockCacheState* state = CacheOf(request);
    if (!state) return CallBelow(layer, request);
    FileObject* file = request->file;
    if (request->position < state->base) return false;
    uint64_t position = request->position;
    const uint64_t end = position + request->length;
    const uint8_t* in = static_cast<const uint8_t*>(request->buffer);
    while (position < end) {
        const uint64_t block = position / kBlockSize * kBlockSize;
        const uint64_t blockEnd = std::min(block + kBlockSize, end);
        if (position == block && block + kBlockSize <= end) {
            const uint64_t wholeEnd = end / kBlockSize * kBlockSize;
            // These cached copies are about to be replaced in full, so they are dropped without
            // being written. Kept, they would serve old data or later overwrite the new. The
            // buffer stays with the entry for reuse.
            for (CacheEntry& entry : state->entries) {
                if (entry.position != kNoBlock && entry.position >= position &&
                    entry.position < wholeEnd)
                    entry = CacheEntry{kNoBlock, false, entry.buffer};
            }
            if (!Below(layer, file, kIoWrite, const_cast<uint8_t*>(in), position,
                       wholeEnd - position))
                return false;
            state->physicalEnd = std::max(state->physicalEnd, wholeEnd);
            in += wholeEnd - position;
            position = wholeEnd;
            continue;
        }
        // A partly written block is loaded first, so the bytes around the new ones are kept when
        // the whole block goes down.
        CacheEntry* entry = Block(layer, file, *state, block);
        if (!entry) return false;
        std::memcpy(entry->buffer + (position - block), in, blockEnd - position);
        entry->dirty = true;
        in += blockEnd - position;
        position = blockEnd;
    }
    state->logicalEnd = std::max(state->logicalEnd, end);
    return true;
}

bool CacheFlush(const StackLayer* layer, IoRequest* request) {
    BlockCacheState* state = CacheOf(request);
    // Changed blocks go down before the flush is passed on, so that the lower layer's flush covers
    // them too.
    if (state && !FlushAll(layer, request->file, *state)) return false;
    return CallBelow(layer, request);
}

bool CacheClose(const StackLayer* layer, IoRequest* request) {
    BlockCacheState* state = CacheOf(request);
    bool ok = !state || FlushAll(layer, request->file, *state);
    request->file->ClearState(kStateBlockCache);
    // The lower layer is closed even when writing back failed, and the failure is still reported.
    // The state goes after the last write, as the blocks live in it.
    return CallBelow(layer, request) && ok;
}

bool CacheGetSize(const StackLayer* layer, IoRequest* request) {
    BlockCacheState* state = CacheOf(request);
    if (!state) return CallBelow(layer, request);
    // Answered from the state, because the layer below does not yet know of bytes that are only
    // cached.
    request->value = state->logicalEnd;
    return true;
}

bool CacheSetSize(const StackLayer* layer, IoRequest* request) {
    BlockCacheState* state = CacheOf(request);
    if (state) {
        const uint64_t size = request->value;
        for (CacheEntry& entry : state->entries) {
            if (entry.position == kNoBlock) continue;
            // For a new size of 1.5 MiB, a block at 2 MiB is dropped unwritten, while the block at
            // 1 MiB stays and is zeroed from its middle on. If the file grows again, the cut bytes
            // then read as zeros.
            if (entry.position >= size) {
                entry.position = kNoBlock;
                entry.dirty = false;
            } else if (entry.position + kBlockSize > size) {
                std::memset(entry.buffer + (size - entry.position), 0,
                            entry.position + kBlockSize - size);
            }
        }
        state->logicalEnd = size;
        // Growing the file does not raise the physical end, as no data has been written there.
        state->physicalEnd = std::min(state->physicalEnd, size);
    }
    return CallBelow(layer, request);
}

constexpr UnitTable kBlockCacheUnit = {
    kUnitBlockCache,
    {&CacheOpen, &CacheClose, &CacheRead, &CacheWrite, &CacheFlush, &CacheGetSize, &CacheSetSize}};

}  // namespace

const UnitTable& BlockCacheUnit() {
    return kBlockCacheUnit;
}

}  // namespace System_Trovik
