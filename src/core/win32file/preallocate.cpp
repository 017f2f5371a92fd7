/*
 * Brings a file to a requested size in one of two ways and reports through the return value and
 * the request's state. The fast way works on the stream's own handle with direct platform calls,
 * while the slow way sends size and write operations through the layer stack from the top, so
 * other layers take part. Failures past the argument check set an error code and add a message
 * with the step and the path.
 */
#include "core/win32file/preallocate.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "core/win32file/error_record.h"
#include "core/win32file/layer_stack.h"
#include "platform/file/file_api.h"

namespace Zelvarn::File {

namespace {

constexpr uint32_t kMinChunk = 1'000'000;
constexpr uint32_t kMaxChunk = 100'000'000;

// Held from the privilege query to its release, so one thread cannot switch the privilege off
// while another is still allocating.
std::mutex g_fastLock;

const char* PathOf(const StreamRecord* stream) {
    return stream && stream->path ? stream->path : "";
}

bool FailStep(const char* step, const StreamRecord* stream) {
    // Read first, because the calls below could replace the last error before it reaches the
    // message.
    uint32_t osError = Win32::LastOsError();
    Win32::SetErrorCode(kErrorEndOfFile);
    Win32::AddMessage(kErrorEndOfFile, "PreallocateFast/Win - %s - err %d - %s", step,
                      static_cast<int>(osError), PathOf(stream));
    return false;
}

// SetFilePointerEx, SetEndOfFile and SetFileValidData of the Windows form. Growing is done by
// the allocation itself, so when it fails the file keeps its old length and the slow way
// starts from there; SetEndOfFile only has work when the file is longer.
bool AllocateSteps(const PreallocateRequest& request, StreamRecord* stream) {
    platform::FileApi& api = platform::Files();
    const int fd = stream->handle;
    if (api.Seek(fd, static_cast<int64_t>(request.size), SEEK_SET) < 0)
        return FailStep("SetFilePointerEx", stream);
    platform::FileStatus status;
    if (api.StatHandle(fd, &status) != 0) return FailStep("SetEndOfFile", stream);
    // A 5,000-byte file asked to hold 3,000 is cut here and then allocated over 0 to 3,000; a
    // 2,000-byte file skips the cut and grows in the allocation.
    if (status.size > request.size && api.Truncate(fd, request.size) != 0)
        return FailStep("SetEndOfFile", stream);
    // fallocate rejects a length of zero, so an empty request ends after the cut.
    if (request.size > 0 && api.Allocate(fd, 0, 0, request.size) != 0)
        return FailStep("SetFileValidData", stream);
    return true;
}

bool SlowFail(const char* what, const StreamRecord* stream) {
    Win32::SetErrorCode(kErrorUnsupported);
    Win32::AddMessage(kErrorUnsupported, "PreallocateSlow - %s - %s", what, PathOf(stream));
    return false;
}

bool StreamSize(StreamRecord* stream, uint64_t* size) {
    OpParams params{};
    params.opcode = kOpGetInfo;
    params.stream = stream;
    if (!DispatchFromTop(&params) || !params.info) return false;
    *size = params.info->size;
    return true;
}

bool SetStreamSize(StreamRecord* stream, uint64_t size) {
    OpParams params{};
    params.opcode = kOpSetSize;
    params.stream = stream;
    params.value = size;
    params.origin = kSeekBegin;
    return DispatchFromTop(&params);
}

bool WriteZeros(StreamRecord* stream, const char* zeros, uint32_t count, uint64_t offset) {
    OpParams params{};
    params.opcode = kOpWriteAt;
    params.stream = stream;
    params.buffer = const_cast<char*>(zeros);
    params.count = count;
    params.value = offset;
    // The count comes back as the bytes written, so a short write is a failure too.
    return DispatchFromTop(&params) && params.count == count;
}

}  // namespace

bool PreallocateFast(PreallocateRequest* request, StreamRecord* stream) {
    if (!request || !stream || stream->handle == kInvalidHandle) return Win32::Fail(kErrorInvalid);
    std::lock_guard<std::mutex> guard(g_fastLock);
    platform::FileApi& api = platform::Files();
    bool wasEnabled = false;
    if (!api.QueryVolumePrivilege(&wasEnabled) || (!wasEnabled && !api.SetVolumePrivilege(true))) {
        Win32::SetErrorCode(kErrorUnsupported);
        Win32::AddMessage(kErrorUnsupported, "PreallocateFast/Win - request rights - %s",
                          PathOf(stream));
        request->state = kPreallocateFastFailed;
        return false;
    }
    // Cleared before the steps run, since even a failed run may already have cut the file.
    stream->infoCurrent = 0;
    const bool ok = AllocateSteps(*request, stream);
    if (!wasEnabled) api.SetVolumePrivilege(false);
    request->state = ok ? kPreallocateFastDone : kPreallocateFastFailed;
    return ok;
}

bool PreallocateSlow(PreallocateRequest* request, StreamRecord* stream) {
    PreallocateRequest defaults;
    if (!request) request = &defaults;
    // A chunk of 4,096 is raised to 1,000,000 and one of 500,000,000 is lowered to 100,000,000.
    const uint32_t chunk = std::clamp(request->chunkSize, kMinChunk, kMaxChunk);
    // The trailing parentheses fill the buffer with zeros, and nothrow turns a failed allocation
    // into the null tested next.
    std::unique_ptr<char[]> zeros(new (std::nothrow) char[chunk]());
    if (!zeros) return SlowFail("memory", stream);

    uint64_t size = 0;
    if (!StreamSize(stream, &size)) return SlowFail("filewrite", stream);
    if (size > request->size) {
        if (!SetStreamSize(stream, request->size)) return SlowFail("filewrite", stream);
        size = request->size;
    }
    // With a chunk of 1,000,000, growing from 0 to 2,500,000 takes writes of 1,000,000, 1,000,000
    // and 500,000. A stream already at the size skips the loop and the callback.
    while (size < request->size) {
        const uint32_t count =
            static_cast<uint32_t>(std::min<uint64_t>(chunk, request->size - size));
        if (!WriteZeros(stream, zeros.get(), count, size)) return SlowFail("filewrite", stream);
        size += count;
        // The callback gets the total size reached, not the size of the chunk. Cancelling keeps
        // the chunks already written.
        if (request->progress && !request->progress(size, request->context)) {
            request->state = kPreallocateCancelled;
            return SlowFail("canceled", stream);
        }
    }
    request->state = kPreallocateSlowDone;
    return true;
}

}  // namespace Zelvarn::File
