/*
 * Answers file operations for paths listed in the streaming manifest and hands requests for other
 * files to the next layer. Open looks up the path's id, gives the storage unit a partial file and
 * a remote source, and keeps one shared record per id in a registry guarded by a mutex. Later
 * operations recognise such a stream by its streaming pointer: ReadAt fetches through the unit,
 * while plain streams go on down. Opens and closes must balance, because the record is freed when
 * its open count reaches zero. Shutdown frees what the registry still holds.
 */
#include "streaming/streaming_layer.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/file/path_id.h"
#include "storage/partial_file.h"
#include "storage/split_partial_file.h"
#include "streaming/http_source.h"
#include "streaming/manifest_info.h"
#include "streaming/streaming.h"

namespace Zelvarn::Streaming {

namespace {

using File::Layer;
using File::OpParams;
using File::StreamRecord;

// The record, its streaming data and its path in one object.
struct StreamedStream {
    // Open points record.path and record.streaming into this same object, so it must stay at one
    // address and is neither copied nor moved.
    StreamRecord record{};
    StreamingData data;
    std::string path;
};

struct Registry {
    std::mutex lock;
    // Holds at most one stream per path id. The pointers are owning, so an entry taken out of the
    // map must go to FreeStream.
    std::map<uint32_t, StreamedStream*> streams;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

bool PassDown(Layer* layer, OpParams* params) {
    return File::FileDispatch(layer->next.get(), params);
}

// A non-null streaming pointer marks a stream as this layer's own. The cast relies on Open storing
// the address of a StreamingData there.
StreamingData* DataOf(StreamRecord* stream) {
    return stream ? static_cast<StreamingData*>(stream->streaming) : nullptr;
}

// Null means that the path is not listed or that streaming is off; handlers treat both as a file
// for the layer below. The id is written even if the lookup then finds nothing, but stays
// untouched on the early return.
const Manifests::FileItem* ListedFile(const char* path, uint32_t* id = nullptr) {
    if (!path || !IsStreamingOn()) return nullptr;
    const uint32_t pathId = File::GetPathId(path);
    if (id) *id = pathId;
    return GetManifestInfo()->FindFile(pathId);
}

void FillListedInfo(const char* name, const Manifests::FileItem& file, File::FileInfo* info) {
    *info = File::FileInfo{};
    info->name = name;
    info->size = static_cast<uint64_t>(file.size);
    info->attributes = File::kAttrNormal;
    info->plainFile = 1;
    info->kind = file.size <= 0 ? File::kKindFolder : File::kKindFile;
}

// Gives the unit a partial file for the listed file, unless it already has a matching one.
bool StreamingOpen(Storage::StorageUnit& unit, uint32_t id, const Manifests::FileItem& file,
                   uint32_t openFlags) {
    const uint64_t size = static_cast<uint64_t>(file.size);
    Storage::PartialFileBase* current = unit.backingStore();
    // Path, size and version must agree before the present store is reused, so a new version of
    // the same file gets a new partial file.
    if (current && current->Matches(file.localPath.c_str(), size, file.fileVersion)) return true;
    File::LayerRef below = File::GetStackBelowStreaming();
    std::unique_ptr<Storage::PartialFileBase> partial;
    if (openFlags & File::kOpenSplitPartial)
        partial = Storage::OpenSplitPartialFile(below.get(), file.localPath.c_str(), size,
                                                file.fileVersion);
    else
        partial =
            Storage::OpenPartialFile(below.get(), file.localPath.c_str(), size, file.fileVersion);
    if (!partial) {
        File::AddError(0, "FileStack_Streaming::StreamingOpen - Unable to open the storage file",
                       20);
        return false;
    }
    // The unit changes only once the partial file is open, so a failure above leaves its earlier
    // store in place.
    unit.SetBackingStore(std::move(partial), size);
    unit.SetRemoteSource(std::make_unique<Storage::HttpSource>(id, size));
    return true;
}

// Finds or creates the shared record of a listed file. Two opens of one path give the same record
// with openCount 2, and it takes two closes to free it.
bool Open(Layer* layer, OpParams* params) {
    uint32_t id = 0;
    const Manifests::FileItem* file = ListedFile(params->path, &id);
    if (!file) return PassDown(layer, params);
    Registry& registry = TheRegistry();
    // Held from the lookup to the insertion, so two threads opening the same id cannot both miss
    // and create two records.
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.streams.find(id);
    if (found != registry.streams.end()) {
        ++found->second->data.openCount;
        params->stream = &found->second->record;
        return true;
    }
    std::shared_ptr<Storage::StorageUnit> unit = Storage::GetStorageUnit(id, false);
    if (!unit) return false;
    if (!StreamingOpen(*unit, id, *file, params->openFlags)) {
        Storage::ReleaseStorageUnit(id);
        return false;
    }
    auto* stream = new StreamedStream;
    stream->path = file->localPath;
    stream->data.pathId = id;
    stream->data.unit = Storage::GetStorageUnit(id, true);
    stream->data.manifestPathId = id;
    stream->data.openCount = 1;
    StreamRecord& record = stream->record;
    record.handle = File::kInvalidHandle;
    record.openFlags = params->openFlags;
    record.path = stream->path.data();
    record.streaming = &stream->data;
    // Keeps the record's initial info before FillListedInfo overwrites it with the manifest's
    // values.
    stream->data.savedInfo = record.info;
    FillListedInfo(record.path, *file, &record.info);
    record.infoCurrent = 1;
    registry.streams[id] = stream;
    params->stream = &record;
    return true;
}

// Gives back the stream's count of its unit. The pathId is read before the delete because it lives
// inside the stream.
void FreeStream(StreamedStream* stream) {
    if (stream->data.unit) {
        stream->data.unit.reset();
        Storage::ReleaseStorageUnit(stream->data.pathId);
    }
    delete stream;
}

bool Close(Layer* layer, OpParams* params) {
    StreamingData* data = DataOf(params->stream);
    if (!data) return PassDown(layer, params);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    // With openCount 2, the first close leaves 1 and returns here; the record stays valid for the
    // other opener.
    if (--data->openCount > 0) return true;
    auto found = registry.streams.find(data->pathId);
    StreamedStream* stream = found != registry.streams.end() ? found->second : nullptr;
    if (stream && &stream->data == data) registry.streams.erase(found);
    if (stream) FreeStream(stream);
    params->stream = nullptr;
    return true;
}

// Read (76) and WriteAt (120): streamed streams take neither.
bool RefuseStreamed(Layer* layer, OpParams* params) {
    // Failing here keeps the lower layer from working on a record whose handle is kInvalidHandle.
    if (DataOf(params->stream)) return false;
    return PassDown(layer, params);
}

bool ReadAt(Layer* layer, OpParams* params) {
    StreamingData* data = DataOf(params->stream);
    if (!data || !data->unit) return PassDown(layer, params);
    // The count is both request and answer: FetchData gets a copy, and params->count changes only
    // when the fetch succeeds.
    uint32_t count = params->count;
    if (!data->unit->FetchData(params->value, &count, params->buffer)) return false;
    params->count = count;
    return true;
}

bool Delete(Layer* layer, OpParams* params) {
    // Reports success without reaching the layer below, so nothing on disk is removed for a listed
    // path.
    if (ListedFile(params->path)) return true;
    return PassDown(layer, params);
}

bool GetKind(Layer* layer, OpParams* params) {
    if (!params->path) {
        params->value = File::kKindMissing;
        return true;
    }
    if (const Manifests::FileItem* file = ListedFile(params->path)) {
        params->value = file->size != 0 ? File::kKindFile : File::kKindFolder;
        return true;
    }
    return PassDown(layer, params);
}

bool GetInfo(Layer* layer, OpParams* params) {
    if (params->stream) {
        if (!DataOf(params->stream)) return PassDown(layer, params);
        params->info = &params->stream->info;
        return true;
    }
    const Manifests::FileItem* file = ListedFile(params->path);
    if (!file) return PassDown(layer, params);
    File::FileInfo listed;
    FillListedInfo(params->path, *file, &listed);
    // The lower layer may fill infoStorage, so its times are picked up before the listed info
    // overwrites it. A failure below is no error: the listed info then goes out without those
    // times.
    params->info = &params->infoStorage;
    if (PassDown(layer, params) && params->info) {
        // The partial file on disk gives times and attributes; its length is not the file's.
        listed.creationTime = params->info->creationTime;
        listed.lastWriteTime = params->info->lastWriteTime;
        listed.lastAccessTime = params->info->lastAccessTime;
    }
    params->infoStorage = listed;
    params->info = &params->infoStorage;
    return true;
}

bool Flush(Layer* layer, OpParams* params) {
    // A plain stream (a partial file's own data) must still reach the disk.
    if (!DataOf(params->stream)) return PassDown(layer, params);
    return true;
}

struct Listing {
    std::map<std::string, bool> entries;
};

bool Collect(const File::DirectoryEntry* entry) {
    static_cast<Listing*>(entry->context)->entries.emplace(entry->name, entry->isFolder);
    return true;
}

// Collects the folder on disk and the manifest's files first, then calls the caller's callback.
// The map sorts the names and drops duplicates; disk entries go in first, so emplace keeps them.
bool ForEachFile(Layer* layer, OpParams* params) {
    Listing listing;
    OpParams below = *params;
    below.context = &listing;
    below.callback = Collect;
    // A folder that is missing on disk can still have manifest entries, so a failure here does not
    // end the listing.
    PassDown(layer, &below);
    if (IsStreamingOn() && params->path) {
        std::string folder = File::ToFullPath(params->path);
        // The closing slash keeps /data from matching /database/x.bin.
        if (!folder.empty() && folder.back() != '/') folder += '/';
        for (const auto& [id, file] : GetManifestInfo()->files) {
            if (!file->listed || file->size <= 0) continue;
            const std::string& local = file->localPath;
            if (local.size() <= folder.size() || local.compare(0, folder.size(), folder) != 0)
                continue;
            // Deeper files show up as their first folder: under /data/, the listed
            // /data/maps/a.bin gives the folder maps.
            const std::string rest = local.substr(folder.size());
            const size_t slash = rest.find('/');
            if (slash == std::string::npos)
                listing.entries.emplace(rest, false);
            else
                listing.entries.emplace(rest.substr(0, slash), true);
        }
    }
    for (const auto& [name, isFolder] : listing.entries) {
        File::DirectoryEntry entry{params->context, params->path, name.c_str(), isFolder};
        // The name pointer belongs to the local map, so a callback must copy a name it wants to
        // keep.
        if (!params->callback || !params->callback(&entry)) break;
    }
    return true;
}

bool Shutdown(Layer* layer, OpParams* params) {
    // Partial files are opened on the stack below this layer, so the registry gives up its units
    // before the lower layers get their shutdown.
    ShutdownStreaming();
    FreeOpenFileRegistry();
    return PassDown(layer, params);
}

File::OpTable BuildTable() {
    File::OpTable table{};
    table.handlers[File::OpSlot(File::kOpClose)] = Close;
    table.handlers[File::OpSlot(File::kOpForEachFile)] = ForEachFile;
    table.handlers[File::OpSlot(File::kOpGetKind)] = GetKind;
    table.handlers[File::OpSlot(File::kOpFlush)] = Flush;
    table.handlers[File::OpSlot(File::kOpGetInfo)] = GetInfo;
    table.handlers[File::OpSlot(File::kOpOpen)] = Open;
    table.handlers[File::OpSlot(File::kOpRead)] = RefuseStreamed;
    table.handlers[File::OpSlot(File::kOpReadAt)] = ReadAt;
    table.handlers[File::OpSlot(File::kOpDelete)] = Delete;
    table.handlers[File::OpSlot(File::kOpWriteAt)] = RefuseStreamed;
    table.handlers[File::OpSlot(File::kOpShutdown)] = Shutdown;
    return table;
}

}  // namespace

const File::OpTable& StreamingLayerTable() {
    static const File::OpTable table = BuildTable();
    return table;
}

std::shared_ptr<Storage::StorageUnit> TakeStorageReference(File::StreamRecord* stream) {
    StreamingData* data = DataOf(stream);
    if (!data || !data->unit) return nullptr;
    return Storage::GetStorageUnit(data->pathId, true);
}

void FreeOpenFileRegistry() {
    Registry& registry = TheRegistry();
    std::map<uint32_t, StreamedStream*> streams;
    {
        // The map is emptied under the lock and the streams are freed after it, so storage units
        // are released without holding the registry. Records still held by callers are invalid
        // from then on.
        std::lock_guard<std::mutex> hold(registry.lock);
        streams.swap(registry.streams);
    }
    for (auto& [id, stream] : streams) FreeStream(stream);
}

}  // namespace Zelvarn::Streaming
