// Copying a file through the stack, so that any layer above may serve the source.
#include <algorithm>
#include <memory>
#include <new>

#include "core/win32file/error_record.h"
#include "core/win32file/path_rules.h"
#include "core/win32file/win32_layer.h"
#include "platform/file/file_api.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File::Win32 {

namespace {

// 10 MiB, the most file data one copy holds in memory at once.
constexpr uint32_t kCopyChunk = 10'485'760;

StreamRecord* OpenThroughStack(const char* path, uint32_t flags) {
    OpParams params{};
    params.opcode = kOpOpen;
    params.path = path;
    params.openFlags = flags;
    return DispatchFromTop(&params) ? params.stream : nullptr;
}

void CloseThroughStack(StreamRecord* stream) {
    OpParams params{};
    params.opcode = kOpClose;
    params.stream = stream;
    DispatchFromTop(&params);
}

// The count goes in as the bytes asked and comes back as the bytes moved; done is written only on
// success.
bool TransferThroughStack(uint32_t op, StreamRecord* stream, void* buffer, uint32_t count,
                          uint64_t offset, uint32_t* done) {
    OpParams params{};
    params.opcode = op;
    params.stream = stream;
    params.buffer = buffer;
    params.count = count;
    params.value = offset;
    if (!DispatchFromTop(&params)) return false;
    *done = params.count;
    return true;
}

bool SizeThroughStack(StreamRecord* stream, uint64_t* size) {
    OpParams params{};
    params.opcode = kOpGetInfo;
    params.stream = stream;
    if (!DispatchFromTop(&params) || !params.info) return false;
    *size = params.info->size;
    return true;
}

// The outcome is ignored: this only tidies up after a copy that has already failed.
void DeleteThroughStack(const char* path) {
    OpParams params{};
    params.opcode = kOpDelete;
    params.path = path;
    DispatchFromTop(&params);
}

// The target already names the source's own file (under another spelling or through a link).
bool SameFile(const StreamRecord* source, const char* target) {
    char native[kNativePathBuffer];
    // A source without a handle of its own cannot be compared, so it counts as different, as does
    // a target whose status cannot be read because it does not exist yet.
    if (source->handle == kInvalidHandle || !ToNativePath(target, native, kMaxNativePathLong))
        return false;
    platform::FileApi& api = platform::Files();
    platform::FileStatus a, b;
    return api.StatHandle(source->handle, &a) == 0 && api.StatPath(native, true, &b) == 0 &&
           a.device == b.device && a.inode == b.inode;
}

}  // namespace

// Opens the source before the target, so a missing source leaves the target untouched. Once the
// target is open, a failed size query, read or write closes both streams and deletes the target,
// even one that existed before an overwrite.
bool Copy(Layer*, OpParams* params) {
    if (!params->path || !params->path2) return Fail(kErrorInvalid);
    StreamRecord* source = OpenThroughStack(params->path, kOpenReadExisting);
    if (!source) return Fail(kErrorCopySource);
    if (SameFile(source, params->path2)) {
        // Opening the target would empty the source.
        CloseThroughStack(source);
        // Reports the refusal as an open that met a sharing violation, as Windows does when a file
        // is copied onto itself.
        SetOsError(platform::kErrorSharingViolation);
        SetErrorCode(kErrorOpen);
        AddMessage(kErrorOpen, "Win32 Open (%d) - '%s'", platform::kErrorSharingViolation,
                   params->path2);
        return false;
    }
    StreamRecord* target =
        OpenThroughStack(params->path2, params->overwrite ? kOpenCopyTarget : kOpenCopyTargetNew);
    if (!target) {
        CloseThroughStack(source);
        return Fail(kErrorOpen);
    }

    bool ok = true;
    uint64_t size = 0;
    if (!SizeThroughStack(source, &size)) ok = false;
    std::unique_ptr<char[]> buffer;
    // A small file needs a buffer of only its own size. An empty one gives a chunk of 0, so no
    // buffer is made, the loop does not run and the target gets no bytes.
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kCopyChunk, size));
    if (ok && chunk > 0) {
        buffer.reset(new (std::nothrow) char[chunk]);
        if (!buffer) ok = !FailOs(kErrorUnsupported, platform::kErrorNotEnoughMemory);
    }
    // The size is read once, so bytes appended to the source during the copy are left out. A
    // source of 25,000,000 bytes moves as 10,485,760, 10,485,760 and 4,028,480.
    for (uint64_t offset = 0; ok && offset < size;) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - offset));
        uint32_t read = 0, written = 0;
        ok = TransferThroughStack(kOpReadAt, source, buffer.get(), count, offset, &read);
        if (ok && read != count) {
            // The source shrank under the copy: stop rather than leave a hole in the target.
            SetOsError(platform::kErrorHandleEof);
            SetErrorCode(kErrorRead);
            AddMessage(kErrorRead, "Win32 Read (%d) - %s %u %u", platform::kErrorHandleEof,
                       params->path, count, read);
            ok = false;
        }
        ok = ok &&
             TransferThroughStack(kOpWriteAt, target, buffer.get(), count, offset, &written) &&
             written == count;
        if (ok) offset += count;
    }
    CloseThroughStack(source);
    CloseThroughStack(target);
    // Deleted after the close, so the delete does not meet the copy's own open handle.
    if (!ok) DeleteThroughStack(params->path2);
    return ok;
}

}  // namespace Zelvarn::File::Win32
