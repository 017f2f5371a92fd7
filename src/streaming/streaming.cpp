/*
 * Switches streaming on and off for the process and tells whether a byte range of a streamed file
 * is on disk, fetching it when it is not. Initialization loads the manifest, starts storage and
 * the queue, then puts the streaming layer on top of the file stack; shutdown takes these down
 * again. The range calls find a stream's storage unit, ask its backing store and release the unit
 * before returning. FetchRange also hands a request to the queue and sleeps on its event until the
 * state settles. Streams without a storage unit count as local.
 */
#include "streaming/streaming.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/file/path_id.h"
#include "storage/storage_manager.h"
#include "streaming/locality_helper.h"
#include "streaming/manifest_info.h"
#include "streaming/queue.h"
#include "streaming/streaming_layer.h"
#include "streaming/transport.h"
#include "trovik/streaming_seam.h"
#include "trovik/trovik_globals.h"

namespace Zelvarn::Streaming {

namespace {

std::atomic<bool> streamingOn{false};
// FetchRange reads this instead of streamingOn. Shutdown swaps in null before stopping the queue,
// so a fetch that starts later fails at once.
std::atomic<IQueue*> theQueue{nullptr};

bool IsHttp(const char* text) {
    return text && strncasecmp(text, "http://", 7) == 0;
}

bool IsStorageReadOnly(File::StreamRecord* stream) {
    auto unit = TakeStorageReference(stream);
    const bool readOnly = !unit || !unit->backingStore() || unit->backingStore()->LacksLock();
    if (unit) Storage::ReleaseStorageUnit(unit->pathId());
    return readOnly;
}

// Entries are matched to the fields of StreamingCalls by position, so their order must follow that
// struct.
const Trovik::StreamingCalls kSeam = {
    [](File::StreamRecord* stream, uint64_t position, uint64_t length) {
        return static_cast<int>(IsRangeLocal(stream, position, length));
    },
    IsStreamingStream,
    [](System_Trovik::FileObject* member) { return IsMemberLocal(member) == 1; },
    MarkRangeRemote,
    IsStorageReadOnly,
};

// Changes the working directory for the lifetime of the object. The destructor goes back only if
// the old folder was read and a change succeeded, which covers each early return of
// InitializeStreaming as well as success.
class FolderChange {
  public:
    FolderChange() { saved_ = File::GetCwd(previous_); }
    bool Change(const char* folder) {
        changed_ = File::SetCwd(folder);
        return changed_;
    }
    bool changed() const { return changed_; }
    ~FolderChange() {
        if (saved_ && changed_ && !File::SetCwd(previous_))
            File::AddError(0, "InitializeStreaming - Failed to restore working directory", 1);
    }

  private:
    char previous_[File::kPathCharacters];
    bool saved_ = false;
    bool changed_ = false;
};

bool Fail(const char* text, uint32_t category) {
    File::AddError(0, text, category);
    return false;
}

}  // namespace

bool IsStreamingOn() {
    return streamingOn.load();
}

bool InitializeStreaming(const char* manifest, const char* workFolder) {
    if (streamingOn) return true;
    FolderChange folder;
    if (workFolder) {
        const std::string full = File::ToFullPath(workFolder);
        if (!full.empty() && File::IsDirectory(full.c_str())) folder.Change(full.c_str());
    }
    // Without a usable work folder, a local manifest's own folder becomes the working directory.
    // For /a/b.mfil the slash is at 2 and the parent is /a; for /b.mfil it is at 0, where substr
    // would give an empty string, hence the literal /.
    if (!folder.changed() && manifest && !IsHttp(manifest)) {
        const std::string full = File::ToFullPath(manifest);
        const size_t slash = full.rfind('/');
        if (full.empty() || slash == std::string::npos)
            return Fail("InitializeStreaming - Failed to change working directory", 1);
        const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
        if (!folder.Change(parent.c_str()))
            return Fail("InitializeStreaming - Failed to change working directory", 1);
    }
    if (manifest) {
        const std::string base = workFolder ? File::ToFullPath(workFolder) : std::string();
        if (!LoadManifest(GetManifestInfo(), manifest, workFolder ? base.c_str() : nullptr,
                          false)) {
            GetManifestInfo()->Reset();
            return Fail("InitializeStreaming - Could not load manifest", 20);
        }
    }
    if (!Storage::StorageManager::Initialize()) {
        FreeManifestInfo();
        return Fail("InitializeStreaming - Could not initialize storage", 20);
    }
    IQueue* queue = GetStreamingQueue();
    // Undo what has been started so far in reverse order; streamingOn is still false, so
    // ShutdownStreaming would return without doing it.
    if (!queue) {
        Storage::StorageManager::Shutdown();
        FreeManifestInfo();
        return Fail("InitializeStreaming - Could not initialize storage", 20);
    }
    theQueue = queue;
    if (GetManifestInfo()->serverList) GetManifestInfo()->serverList->Shuffle();
    File::SetStreamingLayerTable(&StreamingLayerTable());
    File::PushLayer(File::GetStackRoot(), &StreamingLayerTable());
    {
        Trovik::TrovikGlobals& globals = Trovik::GetTrovikGlobals();
        CriticalSectionLock hold(&globals.globalsLock);
        globals.settings.streaming = 1;
    }
    Trovik::SetStreamingCalls(&kSeam);
    streamingOn = true;
    return true;
}

void ShutdownStreaming() {
    if (!streamingOn) return;
    // A transfer in progress would hold up the queue's thread for its time-outs and retries.
    Transport::SetStopping(true);
    // Stopping the queue comes before storage and manifest are freed, because its thread may still
    // be working with them. Callers waiting in FetchRange are woken with their request abandoned.
    if (IQueue* queue = theQueue.exchange(nullptr)) queue->Stop();
    streamingOn = false;
    Storage::StorageManager::Shutdown();
    FreeManifestInfo();
    File::StackRoot& root = File::GetStackRoot();
    File::LayerRef top = root.Top();
    if (top && top->table == &StreamingLayerTable()) root.ReplaceTop(top.get(), top->next);
    FreeOpenFileRegistry();
    File::ClearPathIdCache();
    // Cleared again so that a later InitializeStreaming can transfer.
    Transport::SetStopping(false);
}

uint32_t IsRangeLocal(File::StreamRecord* stream, uint64_t offset, uint64_t size) {
    if (!streamingOn) return 1;
    auto unit = TakeStorageReference(stream);
    if (!unit) return 1;
    uint32_t local = 1;
    // An empty range is local even if the unit has no backing store; a non-empty one is then
    // reported as missing.
    if (size != 0) {
        Storage::PartialFileBase* store = unit->backingStore();
        local = store && store->IsRangePresent(offset, size) ? 1 : 0;
    }
    Storage::ReleaseStorageUnit(unit->pathId());
    return local;
}

bool FetchRange(File::StreamRecord* stream, uint64_t offset, uint64_t size, FetchStatus* status,
                int32_t priority) {
    IQueue* queue = theQueue.load();
    if (!queue) return false;
    auto first = TakeStorageReference(stream);
    const uint32_t pathId = first ? first->pathId() : 0;
    // The unit is looked up a second time, by id, for the request. That lookup can come back null
    // although the first one succeeded, which ends in status 3 below.
    auto* request = new StreamingRequest(
        pathId, pathId ? Storage::GetStorageUnit(pathId, true) : nullptr, offset, size);
    request->priority = priority;
    if (!request->unit) {
        request->state = kRequestFailed;
    } else {
        Storage::PartialFileBase* store = request->unit->backingStore();
        if (store && store->IsRangePresent(offset, size)) {
            request->state = kRequestPresent;
        } else {
            request->state = kRequestMissing;
            request->pending = 1;
        }
    }
    bool result;
    // Copied before Push, because the queue's thread may change the state from then on.
    const uint32_t state = request->state;
    if (state == kRequestPresent) {
        queue->Discard(request);
        result = true;
    } else if (state == kRequestMissing) {
        queue->Push(request);
        // Four waits of up to an hour each, four hours in all. A wake that finds the range still
        // missing uses up one of the four, and the last one cancels the request.
        for (int wake = 1; wake <= 4; ++wake) {
            const bool signalled = request->event.Wait(kFetchWaitMs);
            const uint32_t now = request->state;
            if (signalled && now == kRequestPresent) break;
            if (now == kRequestWriteFailed || now == kRequestAbandoned) break;
            if (wake == 4) {
                request->cancel = true;
                request->state = kRequestAbandoned;
                request->event.Signal();
            }
        }
        const uint32_t end = request->state;
        if (status)
            status->status = end == kRequestPresent                                 ? 0
                             : (end == kRequestMissing || end == kRequestAbandoned) ? 1
                                                                                    : 2;
        // An abandoned fetch did not make the range local: it is a failure.
        result = end == kRequestPresent;
    } else {
        queue->Discard(request);
        // No unit at the start means a plain stream with nothing to fetch, which is success with
        // status 0.
        if (status) status->status = first ? 3 : 0;
        result = !first;
    }
    request->Release();
    if (first) Storage::ReleaseStorageUnit(pathId);
    return result;
}

bool MarkRangeRemote(File::StreamRecord* stream, uint64_t offset, uint64_t size) {
    auto unit = TakeStorageReference(stream);
    if (!unit) return false;
    Storage::PartialFileBase* store = unit->backingStore();
    const bool ok = store && store->MarkRangeMissing(offset, size);
    Storage::ReleaseStorageUnit(unit->pathId());
    return ok;
}

bool IsStreamedFile(const char* path) {
    if (!streamingOn || !path) return false;
    // Looks only at the manifest, so it is true for a listed file that has never been opened or
    // fetched.
    return GetManifestInfo()->FindFile(File::GetPathId(path)) != nullptr;
}

bool IsStreamingStream(File::StreamRecord* stream) {
    if (!stream || !stream->streaming) return false;
    auto unit = TakeStorageReference(stream);
    if (!unit) return false;
    Storage::ReleaseStorageUnit(unit->pathId());
    return true;
}

}  // namespace Zelvarn::Streaming
