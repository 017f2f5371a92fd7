/*
 * Fetches missing parts of files from a remote source and stores them in partial files, mostly in
 * the background. Each path id maps to a reference-counted StorageUnit. FetchData fills a caller's
 * buffer and FetchRequest serves a StreamingRequest; both can queue pool blocks that one thread
 * writes to the backing store. The storage mutex guards the unit map and the queues, and requests
 * are completed and released outside it. Initialize must succeed before GetStorageUnit gives out
 * units; Shutdown stops the thread, ends what is still queued and closes the files.
 */
#include "storage/storage_manager.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/error/thread_error.h"
#include "core/thread/thread.h"
#include "storage/download_rate.h"

namespace Zelvarn::Streaming {

// Adds no reference to the unit; Release gives one back by pathId, so the caller's reference
// passes to the request.
StreamingRequest::StreamingRequest(uint32_t pathId, std::shared_ptr<Storage::StorageUnit> unit,
                                   uint64_t offset, uint64_t size)
    : pathId(pathId), unit(std::move(unit)), offset(offset), size(size) {}

// The last call deletes the object, so the caller must not touch it afterwards. It must not hold
// the storage mutex either, as ReleaseStorageUnit locks it.
void StreamingRequest::Release() {
    if (references.fetch_sub(1) != 1) return;
    if (unit) Storage::ReleaseStorageUnit(pathId);
    delete this;
}

void StreamingRequest::Complete(bool failed) {
    // Set before the decrement, so that whichever call brings pending to zero sees a failure from
    // any of the writes.
    if (failed) writeFailed = true;
    if (pending.fetch_sub(1) != 1) return;
    // The last write to finish decides the state. What the store really holds counts first: a
    // range that is present is reported so even if one write failed.
    Storage::PartialFileBase* store = unit ? unit->backingStore() : nullptr;
    if (store && store->IsRangePresent(offset, size))
        state = kRequestPresent;
    else if (writeFailed)
        state = kRequestWriteFailed;
    event.Signal();
}

}  // namespace Zelvarn::Streaming

namespace Zelvarn::Storage {

namespace {

constexpr uint32_t kFetchCategory = 4;
constexpr uint32_t kFetchCode = 104;
constexpr uint64_t kPassLimit = 1'048'576;
constexpr char kFetchData[] = "Zelvarn::Storage::StorageUnit::FetchData";

// Where both mutexes are held, spin is taken before storage. The stop flag is atomic because it is
// also read outside both.
struct Manager {
    std::mutex spin;  // guards initialised
    bool initialised = false;
    std::mutex storage;  // the unit map and every write queue
    std::map<uint32_t, std::shared_ptr<StorageUnit>> units;
    System::AutoResetEvent wake;
    std::atomic<bool> stop{false};
    std::condition_variable drained;
    Thread::ThreadRecord* thread = nullptr;
};

// A function-local static is built on first use, and the language makes that safe with several
// threads calling.
Manager& TheManager() {
    static Manager manager;
    return manager;
}

void ReportFetch(const char* what, uint64_t offset, uint64_t amount) {
    char text[256];
    snprintf(text, sizeof text, "%s - fail to fetch %s: offset %" PRIu64 " amount %" PRIu64,
             kFetchData, what, offset, amount);
    File::AddError(kFetchCode, text, kFetchCategory);
}

}  // namespace

// Gives the free functions here a way to a unit's members. HasQueued and WriteBackPass expect the
// storage mutex to be held.
class StorageManagerAccess {
  public:
    static std::atomic<int32_t>& References(StorageUnit& unit) { return unit.references_; }
    static void Free(StorageUnit& unit) { unit.Free(); }
    static bool HasQueued(const StorageUnit& unit) { return !unit.queue_.empty(); }

    // Writes the front items, up to about 1 MiB, under the storage lock; the requests of the
    // items are handed back to be completed once the lock is released.
    static void WriteBackPass(StorageUnit& unit,
                              std::vector<std::pair<Streaming::StreamingRequest*, bool>>* done) {
        uint64_t written = 0;
        // The limit is tested before an item is taken, so the last one may overshoot: of items of
        // 700,000 bytes, two are written in a pass. At least one item is taken if the queue is not
        // empty.
        while (!unit.queue_.empty() && written <= kPassLimit) {
            StorageUnit::WriteItem item = unit.queue_.front();
            unit.queue_.pop_front();
            // A missing store counts as a failed write; the item is dropped either way and not
            // queued again.
            const bool ok = unit.backing_ && unit.backing_->WriteBlocks(BlockPool::Data(item.run),
                                                                        item.offset, item.count);
            written += item.count;
            if (item.request) done->emplace_back(item.request, !ok);
            BlockPool::Release(item.run);
        }
    }
};

namespace {

void* WriteBackThread(void*) {
    Manager& manager = TheManager();
    while (!manager.stop) {
        manager.wake.Wait(System::kWaitInfinite);
        if (manager.stop) break;
        // One wake-up can stand for many queued items, so the thread keeps making passes until no
        // unit has any left.
        for (;;) {
            std::vector<std::pair<Streaming::StreamingRequest*, bool>> done;
            {
                std::lock_guard<std::mutex> hold(manager.storage);
                // On stop the remaining items stay queued; Shutdown ends them through Free.
                if (manager.stop) break;
                StorageUnit* next = nullptr;
                // The search starts over on every pass, so the lowest path id with queued items
                // goes first. The raw pointer stays valid because the map cannot change while the
                // mutex is held.
                for (auto& [id, unit] : manager.units)
                    if (StorageManagerAccess::HasQueued(*unit)) {
                        next = unit.get();
                        break;
                    }
                if (!next) {
                    manager.drained.notify_all();
                    break;
                }
                StorageManagerAccess::WriteBackPass(*next, &done);
            }
            // Done without the mutex, since the last Release of a request calls
            // ReleaseStorageUnit, which locks it. The reference dropped is the one QueueWrite
            // took.
            for (auto& [request, failed] : done) {
                request->Complete(failed);
                request->Release();
            }
        }
    }
    return nullptr;
}

}  // namespace

StorageUnit::~StorageUnit() {
    Free();
}

// Items are ended before the stores go, because Complete still asks the backing store whether the
// range is present. Must be called without the storage mutex. A second call, such as the one from
// the destructor, finds everything empty.
void StorageUnit::Free() {
    std::deque<WriteItem> items;
    items.swap(queue_);
    for (WriteItem& item : items) {
        if (item.request) {
            item.request->Complete(true);
            item.request->Release();
        }
        BlockPool::Release(item.run);
    }
    backing_.reset();
    cache_.reset();
    remote_.reset();
}

// Locked because the write-back thread uses backing_ under the same mutex. The cache starts anew
// along with the store.
void StorageUnit::SetBackingStore(std::unique_ptr<PartialFileBase> store, uint64_t totalSize) {
    std::lock_guard<std::mutex> hold(TheManager().storage);
    backing_ = std::move(store);
    totalSize_ = totalSize;
    cache_ = std::make_unique<CacheSource>();
}

void StorageUnit::SetRemoteSource(std::unique_ptr<StorageSource> remote) {
    remote_ = std::move(remote);
}

// Finds the next stretch to download: skips what is present at the front, limits the rest to what
// is missing, then aligns it for the store. Needs backing_ to be set. reachesEnd is worked out
// after alignment: for bytes 0 to 300, an extent starting at 100 with size 200 reaches the end.
FetchExtent StorageUnit::ExtentFor(uint64_t offset, uint64_t size) const {
    FetchExtent extent{offset, size};
    backing_->SkipPresent(extent);
    if (cache_) cache_->SkipPresent(extent);
    backing_->GetMissingExtent(extent);
    if (cache_) cache_->GetMissingExtent(extent);
    backing_->AlignRange(extent);
    extent.reachesEnd = extent.start + extent.size >= offset + size;
    return extent;
}

// Writes on the calling thread, and waits for any write-back pass in progress.
bool StorageUnit::WriteDirect(const void* buffer, uint64_t offset, uint64_t count) {
    std::lock_guard<std::mutex> hold(TheManager().storage);
    return backing_ && backing_->WriteBlocks(buffer, offset, count);
}

// References and the pending count are raised before the item is visible, because the thread may
// finish it as soon as the mutex is free. The queue holds its own reference to the run, so callers
// still release theirs.
void StorageUnit::QueueWrite(Streaming::StreamingRequest* request, uint64_t offset, uint32_t count,
                             BlockPool::Run run) {
    if (request) {
        request->AddRef();
        request->AddPending();
    }
    BlockPool::AddReference(run, count);
    {
        std::lock_guard<std::mutex> hold(TheManager().storage);
        queue_.push_back({request, run, offset, count});
    }
    TheManager().wake.Signal();
}

// Fills the buffer piece by piece, from the store where data is present and from the remote source
// where it is missing. count is clipped to the end of the file and written back: at offset 900 of
// 1000 bytes, 200 becomes 100. On failure the buffer may be partly filled.
bool StorageUnit::FetchData(uint64_t offset, uint32_t* count, void* buffer) {
    if (!buffer || !count || offset >= totalSize_) return false;
    *count = static_cast<uint32_t>(std::min<uint64_t>(*count, totalSize_ - offset));
    if (!remote_) return false;
    // Without a backing store nothing is kept; the bytes go straight from the remote source to the
    // caller.
    if (!backing_) return remote_->Fetch(buffer, offset, *count);
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = offset + *count;
    uint64_t position = offset;
    FetchExtent extent;
    bool haveExtent = false;
    while (position < end) {
        // The extent is worked out again once the position has passed it, as an unaligned piece
        // may end beyond it.
        if (!haveExtent || position >= extent.start + extent.size) {
            extent = ExtentFor(position, end - position);
            haveExtent = true;
        }
        const uint64_t extentEnd = extent.start + extent.size;
        // Everything before the extent is present, and an extent of size 0 means that nothing up
        // to the end is missing.
        if (extent.size == 0 || position < extent.start) {
            const uint64_t pieceEnd = extent.size == 0 ? end : std::min(extent.start, end);
            if (!backing_->Read(out + (position - offset), position, pieceEnd - position)) {
                ReportFetch("local data", position, pieceEnd - position);
                return false;
            }
            position = pieceEnd;
            continue;
        }
        // If blocks were 100 bytes, position 250 would give the block 200 to 300, or 200 to 270 in
        // a file of 270 bytes.
        const uint64_t blockStart = position / kBlockSize * kBlockSize;
        const uint64_t blockEnd = std::min(blockStart + kBlockSize, totalSize_);
        const uint64_t wantedEnd = std::min(extentEnd, end);
        // Presence is kept per block, so a piece that covers only part of one is fetched as a
        // whole block into the pool; the caller gets just its share.
        if (position != blockStart || wantedEnd - position < blockEnd - blockStart) {
            const BlockPool::Run run = BlockPool::AllocateLongestRun(1);
            const uint64_t pieceEnd = std::min(blockEnd, end);
            if (!run) {
                ReportFetch("remote unaligned data", position, pieceEnd - position);
                return false;
            }
            const uint32_t blockLength = static_cast<uint32_t>(blockEnd - blockStart);
            if (!remote_->Fetch(BlockPool::Data(run), blockStart, blockLength)) {
                BlockPool::Release(run);
                ReportFetch("remote unaligned data", position, pieceEnd - position);
                return false;
            }
            memcpy(out + (position - offset), BlockPool::Data(run) + (position - blockStart),
                   pieceEnd - position);
            QueueWrite(nullptr, blockStart, blockLength, run);
            Streaming::AddDownloadedBytes(blockLength);
            BlockPool::Release(run);
            position = pieceEnd;
            continue;
        }
        // Whole blocks: the last one may end at the end of the file.
        uint64_t pieceEnd = wantedEnd == totalSize_
                                ? wantedEnd
                                : position + (wantedEnd - position) / kBlockSize * kBlockSize;
        // At least one block remains here, since shorter pieces took the branch above. Rounding
        // down leaves a partial block for the next turn, except at the end of the file, where the
        // short last block is complete.
        const uint32_t length = static_cast<uint32_t>(pieceEnd - position);
        if (!remote_->Fetch(out + (position - offset), position, length)) {
            ReportFetch("remote aligned data", position, length);
            return false;
        }
        const uint32_t blocks = (length + kBlockSize - 1) / kBlockSize;
        // The write needs its own copy because the caller owns the buffer. If the pool has no run
        // that long, the data is written at once from the buffer instead.
        if (const BlockPool::Run run = BlockPool::Allocate(blocks)) {
            memcpy(BlockPool::Data(run), out + (position - offset), length);
            QueueWrite(nullptr, position, length, run);
            BlockPool::Release(run);
        } else if (!WriteDirect(out + (position - offset), position, length)) {
            ReportFetch("remote aligned data", position, length);
            return false;
        }
        position = pieceEnd;
    }
    return true;
}

// Downloads at most one extent and queues it for the request. Returns 0 when the request's end is
// reached, 1 when another call is needed and 2 on failure. A result of 0 does not mean that the
// data is on disk; Complete settles that later.
int StorageUnit::FetchRequest(Streaming::StreamingRequest* request) {
    // Checking the offset first keeps the subtraction from wrapping, and comparing with the
    // remainder avoids an overflowing offset + size.
    if (!backing_ || !remote_ || request->offset > totalSize_ ||
        request->size > totalSize_ - request->offset)
        return 2;
    FetchExtent extent = ExtentFor(request->offset, request->size);
    if (extent.size == 0) return extent.reachesEnd ? 0 : 1;
    const BlockPool::Run run = BlockPool::AllocateLongestRun(extent.blockCount);
    if (!run) return 2;
    // The pool may give a shorter run than asked for. The extent shrinks to fit, with the end of
    // the file as a limit, and clearing reachesEnd makes the caller come back for the rest.
    if (BlockPool::RunCount(run) < extent.blockCount) {
        extent.size = std::min<uint64_t>(uint64_t{BlockPool::RunCount(run)} * kBlockSize,
                                         totalSize_ - extent.start);
        extent.blockCount = BlockPool::RunCount(run);
        extent.reachesEnd = false;
    }
    const uint32_t length = static_cast<uint32_t>(extent.size);
    if (!remote_->Fetch(BlockPool::Data(run), extent.start, length)) {
        BlockPool::Release(run);
        return 2;
    }
    QueueWrite(request, extent.start, length, run);
    Streaming::AddDownloadedBytes(length);
    BlockPool::Release(run);
    return extent.reachesEnd ? 0 : 1;
}

namespace StorageManager {

bool Initialize() {
    Manager& manager = TheManager();
    std::lock_guard<std::mutex> hold(manager.spin);
    if (manager.initialised) return true;
    // Clears the flag left by an earlier Shutdown, before the new thread can read it.
    manager.stop = false;
    if (!Thread::Create(&manager.thread, WriteBackThread, nullptr, "Streaming Storage Thread", 0)) {
        manager.thread = nullptr;
        return false;
    }
    manager.initialised = true;
    return true;
}

// The stop flag is set before the signal, so the woken thread sees it. Once the thread is joined,
// no pass can be using a unit while it is freed.
void Shutdown() {
    Manager& manager = TheManager();
    std::lock_guard<std::mutex> hold(manager.spin);
    if (!manager.initialised) return;
    manager.stop = true;
    manager.wake.Signal();
    Thread::Join(manager.thread);
    Thread::Release(manager.thread);
    manager.thread = nullptr;
    std::map<uint32_t, std::shared_ptr<StorageUnit>> units;
    {
        std::lock_guard<std::mutex> lock(manager.storage);
        // Emptying the map first lets Free run without the mutex; requests that it releases no
        // longer find their unit and return early.
        units.swap(manager.units);
        // A waiter tests its condition under this mutex, so it either sees stop or is already
        // waiting and gets this notice.
        manager.drained.notify_all();
    }
    // Holders of a unit keep its memory; its partial file is closed here.
    for (auto& [id, unit] : units) StorageManagerAccess::Free(*unit);
    manager.initialised = false;
}

bool IsInitialized() {
    Manager& manager = TheManager();
    std::lock_guard<std::mutex> hold(manager.spin);
    return manager.initialised;
}

// Returns once all queues are empty or shutdown has begun. Items are written under the same mutex,
// so an empty queue means their writes were tried; the requests may still be about to complete.
void WaitForWriteBack() {
    Manager& manager = TheManager();
    std::unique_lock<std::mutex> hold(manager.storage);
    manager.drained.wait(hold, [&] {
        if (manager.stop) return true;
        for (auto& [id, unit] : manager.units)
            if (StorageManagerAccess::HasQueued(*unit)) return false;
        return true;
    });
}

}  // namespace StorageManager

// A unit that is found gains a reference, while a new one is returned with the count it was built
// with. Gives null for path id 0, before Initialize, during shutdown, or if findOnly is set and
// there is no unit.
std::shared_ptr<StorageUnit> GetStorageUnit(uint32_t pathId, bool findOnly) {
    Manager& manager = TheManager();
    if (pathId == 0 || !StorageManager::IsInitialized() || manager.stop) return nullptr;
    std::lock_guard<std::mutex> hold(manager.storage);
    auto found = manager.units.find(pathId);
    if (found != manager.units.end()) {
        StorageManagerAccess::References(*found->second).fetch_add(1);
        return found->second;
    }
    if (findOnly) return nullptr;
    auto unit = std::make_shared<StorageUnit>(pathId);
    manager.units[pathId] = unit;
    return unit;
}

// The last reference removes the unit from the map under the mutex, so no new caller can find it,
// and frees it afterwards. An unknown id is ignored, which covers requests that outlive Shutdown.
void ReleaseStorageUnit(uint32_t pathId) {
    Manager& manager = TheManager();
    std::shared_ptr<StorageUnit> freed;
    {
        std::lock_guard<std::mutex> hold(manager.storage);
        auto found = manager.units.find(pathId);
        if (found == manager.units.end()) return;
        if (StorageManagerAccess::References(*found->second).fetch_sub(1) != 1) return;
        freed = found->second;
        manager.units.erase(found);
    }
    StorageManagerAccess::Free(*freed);
}

}  // namespace Zelvarn::Storage
