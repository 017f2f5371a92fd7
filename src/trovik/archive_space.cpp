/*
 * Decides where the bytes of new member data go in a writable archive, with all bookkeeping under
 * the one mutex in ArchiveSpace. InitEndOfData finds the end once and builds the free list from
 * deleted blocks, whose block table entries double as the records of the free extents. Reserve
 * counts a coming member against the estimate. Its data then gets a place from AllocateSpace, or
 * from TakeEndOfData followed by CommitReservation when it is appended piece by piece. TrimEnd
 * moves the end back when less was used than planned.
 */
#include "trovik/archive_space.h"

#include <algorithm>
#include <vector>

#include "trovik/archive_record.h"

namespace Zelvarn::Trovik {
namespace {

uint64_t WithTrailer(const ArchiveRecord* archive, uint64_t size) {
    return SizeWithMD5(archive->RawChunkSize(), size);
}

// 64-bit arithmetic in the estimate may go below zero: then nothing more fits.
int64_t FreeSpaceEstimate(ArchiveRecord* archive) {
    const uint64_t limit = archive->header.version == 0 ? 0xFFFFFFFFull : 0xFFFFFFFFFFFFull;
    // The caller must hold space.lock, as endOfData and reserved change under it. Bytes promised
    // to members not yet written count as used.
    const uint64_t used = 58 * uint64_t{archive->BlockCount()} +
                          262 * uint64_t{archive->nameTable.size()} +
                          16 * uint64_t{archive->HashCount()} + archive->space.reserved +
                          archive->space.endOfData + 65536;
    return static_cast<int64_t>(limit - used);
}

void FileExtent(ArchiveRecord* archive, uint32_t block) {
    // The key counts the trailer while storedSize does not, so AllocateSpace can compare keys with
    // its need directly.
    const uint64_t capacity = archive->blockTable[block].storedSize;
    if (capacity) archive->space.freeExtents.emplace(WithTrailer(archive, capacity), block);
}

// Merges deleted blocks that follow each other into one extent owned by the first of the run. The
// caller holds space.lock; a std::mutex cannot be taken twice by one thread, so InitEndOfData
// calls this form and not BuildFreeList.
void BuildFreeListLocked(ArchiveRecord* archive) {
    ArchiveSpace& space = archive->space;
    space.freeExtents.clear();
    const uint64_t c = archive->RawChunkSize();
    MemoryArray<ArchiveBlockEntry>& blocks = archive->blockTable;
    // Deleted blocks without bytes take no part: they would pull a run's start to their
    // position, which is 0 for members that never got data.
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
        const ArchiveBlockEntry& entry = blocks[i];
        if (entry.dataPosition == kUnplaced) continue;
        if ((entry.flags & kFileExists) || entry.storedSize) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return blocks[a].dataPosition < blocks[b].dataPosition;
    });
    for (size_t at = 0; at < order.size();) {
        if (blocks[order[at]].flags & kFileExists) {
            ++at;
            continue;
        }
        size_t end = at;
        uint64_t total = 0;
        while (end < order.size() && !(blocks[order[end]].flags & kFileExists))
            total += WithTrailer(archive, blocks[order[end++]].storedSize);
        ArchiveBlockEntry& first = blocks[order[at]];
        const uint64_t start = first.dataPosition;
        uint64_t capacity = 0;
        size_t restFrom = at + 1;
        if (!SplitMD5(archive->RawChunkSize(), total, &capacity)) {
            // The run's last 32 bytes become an extent of 16 data bytes of their own (a run
            // of one block always fits, so there is a second block to own them).
            ArchiveBlockEntry& second = blocks[order[at + 1]];
            second.dataPosition = start + total - 32;
            second.storedSize = 16;
            FileExtent(archive, order[at + 1]);
            total -= 32;
            // With chunks of 4096, a run of 4120 bytes matches no data size: the tail takes 32,
            // and the other 4088 hold 4072 data bytes and a trailer of 16.
            capacity = total - 16 * ((total + c + 15) / (c + 16));
            restFrom = at + 2;
        }
        first.storedSize = capacity;
        FileExtent(archive, order[at]);
        for (size_t i = restFrom; i < end; ++i) {
            // Absorbed blocks keep no bytes, so a later rebuild leaves them out and nothing is
            // filed twice.
            blocks[order[i]].storedSize = 0;
            blocks[order[i]].dataPosition = start + total;
        }
        at = end;
    }
}

}  // namespace

bool SplitMD5(uint32_t chunkSize, uint64_t total, uint64_t* dataSize) {
    if (chunkSize == 0 || total == 0) {
        *dataSize = total;
        return true;
    }
    // Each started piece of chunkSize + 16 bytes holds one 16-byte digest. With chunks of 4096, a
    // total of 4112 gives 4096 data bytes, but 4113 would give 4081, which needs just 4097 with
    // its trailer, so the last test refuses it.
    const uint64_t trailer = 16 * ((total + chunkSize + 15) / (uint64_t{chunkSize} + 16));
    if (trailer > total) return false;
    *dataSize = total - trailer;
    return SizeWithMD5(chunkSize, *dataSize) == total;
}

void InitEndOfData(ArchiveRecord* archive, uint64_t headerSize) {
    std::lock_guard<std::mutex> hold(archive->space.lock);
    ArchiveSpace& space = archive->space;
    if (space.endOfData != kUnplaced) return;
    space.endOfData = headerSize;
    space.reserved = 0;
    for (const ArchiveBlockEntry& entry : archive->blockTable) {
        if ((entry.flags & kFileExists) && entry.dataPosition != kUnplaced)
            space.endOfData = std::max(space.endOfData,
                                       entry.dataPosition + WithTrailer(archive, entry.storedSize));
    }
    BuildFreeListLocked(archive);
}

void BuildFreeList(ArchiveRecord* archive) {
    std::lock_guard<std::mutex> hold(archive->space.lock);
    BuildFreeListLocked(archive);
}

bool Reserve(ArchiveRecord* archive, uint64_t size) {
    std::lock_guard<std::mutex> hold(archive->space.lock);
    const uint64_t need = WithTrailer(archive, size);
    if (static_cast<int64_t>(need) > FreeSpaceEstimate(archive)) return false;
    archive->space.reserved += need;
    return true;
}

bool AllocateSpace(ArchiveRecord* archive, uint64_t size, bool allowFreeExtents, bool raw,
                   uint64_t* position) {
    ArchiveSpace& space = archive->space;
    std::unique_lock<std::mutex> hold(space.lock);
    const uint64_t need = raw ? size : WithTrailer(archive, size);
    if (allowFreeExtents && need > 0) {
        // Tries the smallest sufficient extent first and goes upwards, because a cut is possible
        // only when the rest is a valid size too: with chunks of 4096, taking 4111 bytes from an
        // extent of 8224 leaves 4113, which SplitMD5 refuses.
        for (auto it = space.freeExtents.lower_bound(need); it != space.freeExtents.end(); ++it) {
            const uint64_t total = it->first;
            const uint32_t block = it->second;
            ArchiveBlockEntry& owner = archive->blockTable[block];
            uint64_t remaining = 0;
            if (total == need) {
                *position = owner.dataPosition;
                owner.storedSize = 0;
                space.freeExtents.erase(it);
                return true;
            }
            if (SplitMD5(archive->RawChunkSize(), total - need, &remaining)) {
                *position = owner.dataPosition;
                owner.dataPosition += need;
                owner.storedSize = remaining;
                space.freeExtents.erase(it);
                FileExtent(archive, block);
                return true;
            }
        }
    }
    const std::thread::id self = std::this_thread::get_id();
    // Another thread's appender is waited for. The calling thread's own could not finish while
    // this call blocks, so that case returns false instead.
    space.appenderDone.wait(hold, [&] { return !space.appender || space.appenderThread == self; });
    if (space.appender) return false;
    *position = space.endOfData;
    space.endOfData += need;
    space.reserved -= std::min(space.reserved, need);
    return true;
}

void TrimEnd(ArchiveRecord* archive, uint64_t position, uint64_t planned, uint64_t used, bool raw) {
    std::lock_guard<std::mutex> hold(archive->space.lock);
    if (!raw) {
        planned = WithTrailer(archive, planned);
        used = WithTrailer(archive, used);
    }
    ArchiveSpace& space = archive->space;
    // For raw sizes with position 1000, planned 500, used 200 and floor 1300, the end goes from
    // 1500 to 1300, not 1200. The inner min keeps a floor above the present end from raising it.
    if (position + planned == space.endOfData)
        space.endOfData = std::max(position + used, std::min(space.floor, space.endOfData));
}

bool TakeEndOfData(ArchiveRecord* archive, const void* owner, uint64_t* position) {
    ArchiveSpace& space = archive->space;
    std::unique_lock<std::mutex> hold(space.lock);
    const std::thread::id self = std::this_thread::get_id();
    space.appenderDone.wait(hold, [&] { return !space.appender || space.appenderThread == self; });
    // Two members of one thread appending at once would overlap.
    if (space.appender) return false;
    space.appender = owner;
    space.appenderThread = self;
    *position = space.endOfData;
    return true;
}

void CommitReservation(ArchiveRecord* archive, const void* owner, uint64_t storedSize,
                       uint64_t fileSize) {
    ArchiveSpace& space = archive->space;
    {
        std::lock_guard<std::mutex> hold(space.lock);
        if (space.appender != owner) return;
        space.endOfData += WithTrailer(archive, storedSize);
        // Reserve counted the declared size, so that size is taken off here, while the end moves
        // by what was really stored.
        space.reserved -= std::min(space.reserved, WithTrailer(archive, fileSize));
        space.appender = nullptr;
    }
    // Wakes all waiters; each tests for an appender again under the lock, so the end has one owner
    // at a time.
    space.appenderDone.notify_all();
}

}  // namespace Zelvarn::Trovik
