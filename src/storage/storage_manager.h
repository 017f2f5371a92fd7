#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/sync/event.h"
#include "storage/block_pool.h"
#include "storage/partial_file_base.h"
#include "storage/storage_source.h"

namespace Zelvarn::Storage {
class StorageUnit;
}

namespace Zelvarn::Streaming {

enum RequestState : uint32_t {
    kRequestBuilding = 0,
    kRequestPresent = 1,
    kRequestMissing = 2,
    kRequestAbandoned = 3,
    kRequestFailed = 4,
    kRequestWriteFailed = 5,
};

// One fetch of one byte range, shared by its creator, the queue and its queued block writes.
struct StreamingRequest {
    StreamingRequest(uint32_t pathId, std::shared_ptr<Storage::StorageUnit> unit, uint64_t offset,
                     uint64_t size);

    void AddRef() { references.fetch_add(1); }
    // The last reference deletes the request.
    void Release();
    void AddPending() { pending.fetch_add(1); }
    // One work item is done; at the last one the state follows the range's presence (or the
    // failure mark) and the waiter is woken.
    void Complete(bool failed);

    uint32_t pathId;
    std::shared_ptr<Storage::StorageUnit> unit;
    uint64_t offset;
    uint64_t size;
    System::AutoResetEvent event;
    std::atomic<uint32_t> state{kRequestBuilding};
    std::atomic<bool> cancel{false};
    int32_t priority = 0;
    std::atomic<int32_t> references{1};
    std::atomic<int32_t> pending{0};
    std::atomic<bool> writeFailed{false};
};

}  // namespace Zelvarn::Streaming

namespace Zelvarn::Storage {

// One streamed file: its partial file (the backing store), a cache and the remote source.
class StorageUnit {
  public:
    explicit StorageUnit(uint32_t pathId) : pathId_(pathId) {}
    ~StorageUnit();

    // The read path: present blocks from the partial file, missing ones from the remote
    // source, queued for write-back. count is clipped to the file.
    bool FetchData(uint64_t offset, uint32_t* count, void* buffer);
    // One step of a queued request: 0 done, 1 more to do, 2 failed.
    int FetchRequest(Streaming::StreamingRequest* request);
    void QueueWrite(Streaming::StreamingRequest* request, uint64_t offset, uint32_t count,
                    BlockPool::Run run);

    // Replaces the partial file (the old one is closed) and the cache.
    void SetBackingStore(std::unique_ptr<PartialFileBase> store, uint64_t totalSize);
    void SetRemoteSource(std::unique_ptr<StorageSource> remote);
    PartialFileBase* backingStore() const { return backing_.get(); }
    uint64_t totalSize() const { return totalSize_; }
    uint32_t pathId() const { return pathId_; }

  private:
    friend class StorageManagerAccess;
    struct WriteItem {
        Streaming::StreamingRequest* request;
        BlockPool::Run run;
        uint64_t offset;
        uint32_t count;
    };

    FetchExtent ExtentFor(uint64_t offset, uint64_t size) const;
    bool WriteDirect(const void* buffer, uint64_t offset, uint64_t count);
    // Drops the sources and the queued items (their requests fail).
    void Free();

    uint32_t pathId_;
    uint64_t totalSize_ = 0;
    std::atomic<int32_t> references_{1};
    std::unique_ptr<PartialFileBase> backing_;
    std::unique_ptr<StorageSource> cache_;
    std::unique_ptr<StorageSource> remote_;
    std::deque<WriteItem> queue_;  // under the storage lock
};

namespace StorageManager {
// Starts the "Streaming Storage Thread"; false when it cannot be started. A second call does
// nothing.
bool Initialize();
void Shutdown();
bool IsInitialized();
// Waits until no unit has queued writes (for tests and shut-down order).
void WaitForWriteBack();
}  // namespace StorageManager

// A counted unit, created unless findOnly; null for id 0 or when not running.
std::shared_ptr<StorageUnit> GetStorageUnit(uint32_t pathId, bool findOnly);
// Drops a count taken by GetStorageUnit; the last one frees the unit's sources.
void ReleaseStorageUnit(uint32_t pathId);

}  // namespace Zelvarn::Storage
