// Opening, reopening and closing streams, and their cached information.
#include <unistd.h>

#include <cstring>

#include "core/memory/memory.h"
#include "core/win32file/error_record.h"
#include "core/win32file/native_status.h"
#include "core/win32file/open_flags.h"
#include "core/win32file/path_rules.h"
#include "core/win32file/stream_registry.h"
#include "core/win32file/win32_layer.h"
#include "platform/file/file_api.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File::Win32 {

namespace {

constexpr char kStreamTag[] = "Zelvarn::File::StreamRecord";

// The record and its path text in one zero-filled block.
StreamRecord* NewStreamRecord(const char* nativePath) {
    size_t length = strlen(nativePath);
    // The extra byte is the text's terminator. Because path lies inside the block, one
    // Memory::Free releases both, and path must never be freed by itself.
    void* block =
        Memory::Allocate(sizeof(StreamRecord) + length + 1, Memory::kZeroFill, nullptr, kStreamTag);
    if (!block) return nullptr;
    auto* record = static_cast<StreamRecord*>(block);
    record->path = reinterpret_cast<char*>(record + 1);
    memcpy(record->path, nativePath, length + 1);
    // Zero fill would leave 0 here, which is a valid descriptor number.
    record->handle = kInvalidHandle;
    return record;
}

// Returns false in all cases so that callers can return its result directly. A null path is shown
// as an empty text.
bool FailOpen(const char* path, uint32_t osError) {
    SetOsError(osError);
    SetErrorCode(kErrorOpen);
    AddMessage(kErrorOpen, "Win32 Open (%d) - '%s'", static_cast<int>(osError), path ? path : "");
    return false;
}

}  // namespace

void RefreshInfo(StreamRecord* stream) {
    if (stream->infoCurrent && !(stream->openFlags & kOpenShareWrite)) return;
    platform::FileStatus status;
    // infoCurrent is left as it was too, so a stream that never had a successful refresh stays
    // marked as outdated.
    if (platform::Files().StatHandle(stream->handle, &status) != 0) return;  // keep the old values
    const uint64_t size = stream->info.size;
    FillInfo(status, &stream->info);
    if (stream->streaming) stream->info.size = size;  // the streaming layer owns a streamed size
    stream->infoCurrent = 1;
}

// Gets the descriptor first and the record second, then fills the record and registers it once it
// is complete. On failure params->stream is left as it was.
bool Open(Layer*, OpParams* params) {
    char native[kNativePathBuffer];
    if (!ToNativePath(params->path, native, kMaxNativePath))
        return FailOpen(params->path, params->path ? platform::kErrorFilenameExcedRange
                                                   : platform::kErrorInvalidParameter);
    int fd = CreateNativeFile(native, MapOpenFlags(params->openFlags));
    if (fd < 0) return FailOpen(params->path, LastOsError());

    // A caller may pass in a record to be filled again. Its path is kept, and Close will hand it
    // to Memory::Free like any other.
    StreamRecord* record = params->stream;
    if (!record) record = NewStreamRecord(native);
    if (!record) {
        // No record owns the descriptor yet, so it would leak if it were not closed here.
        platform::Files().Close(fd);
        return FailOpen(params->path, platform::kErrorNotEnoughMemory);
    }
    record->handle = fd;
    record->openFlags = params->openFlags;
    record->infoCurrent = 0;
    // Points into the record's own block, so the name is valid only until the stream is closed.
    record->info.name = record->path;
    RefreshInfo(record);
    if (params->openFlags & kOpenSeekToEnd) platform::Files().Seek(fd, 0, SEEK_END);
    RegisterStream(record);
    params->stream = record;
    return true;
}

bool Close(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!stream) return Fail(kErrorInvalid);
    // Must come before the free, or the registry would still hold a pointer to a freed record.
    UnregisterStream(stream);
    // The handle is invalid after a failed Reopen, and then there is nothing to close.
    if (stream->handle != kInvalidHandle) platform::Files().Close(stream->handle);
    Memory::Free(stream);
    params->stream = nullptr;
    return true;
}

bool Reopen(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!stream || !stream->path) return Fail(kErrorInvalid);
    // Old flags read and write-through with write asked for give read and write.
    const uint32_t flags = (stream->openFlags & ~uint32_t{kOpenWriteThrough}) | params->openFlags;
    // The old descriptor goes first: its lock would otherwise keep the new open out.
    if (stream->handle != kInvalidHandle) platform::Files().Close(stream->handle);
    // Set before the open is tried, so that a failure leaves a stream which Close can still free
    // without closing a foreign descriptor. openFlags changes only on success.
    stream->handle = kInvalidHandle;
    stream->infoCurrent = 0;
    int fd = CreateNativeFile(stream->path, MapOpenFlags(flags));
    if (fd < 0) {
        uint32_t osError = LastOsError();
        SetOsError(osError);
        SetErrorCode(kErrorOpen);
        AddMessage(kErrorOpen, "Win32 Close (%d)", static_cast<int>(osError));
        return false;
    }
    stream->handle = fd;
    stream->openFlags = flags;
    return true;
}

// With a stream, the answer is a pointer to the stream's own cached record, valid until it is
// closed. With only a path, the status is read afresh into the caller's FileInfo or, if none was
// given, into the storage inside params.
bool GetInfo(Layer*, OpParams* params) {
    if (StreamRecord* stream = params->stream) {
        RefreshInfo(stream);
        if (!stream->info.name) stream->info.name = stream->path;
        params->info = &stream->info;
        // False if the status has never been read successfully since the stream was opened or
        // reopened.
        return stream->infoCurrent != 0;
    }
    if (!params->path) return Fail(kErrorInvalid);
    char native[kNativePathBuffer];
    if (!ToNativePath(params->path, native, kMaxNativePathLong))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    platform::FileStatus status;
    if (platform::Files().StatPath(native, true, &status) != 0)
        return FailOs(kErrorInvalid, LastOsError());
    FileInfo* info = params->info ? params->info : &params->infoStorage;
    *info = FileInfo{};
    FillInfo(status, info);
    params->info = info;
    return true;
}

}  // namespace Zelvarn::File::Win32
