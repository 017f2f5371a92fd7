// Transfers, positions, sizes and sparse ranges of open streams.
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/win32file/error_record.h"
#include "core/win32file/platform_io.h"
#include "core/win32file/win32_layer.h"
#include "platform/file/file_api.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File::Win32 {

namespace {

bool IsDiskFull(uint32_t osError) {
    return osError == platform::kErrorHandleDiskFull || osError == platform::kErrorDiskFull;
}

// Tested at the start of each operation below; a null stream is accepted and counts as unusable.
bool Usable(const StreamRecord* stream) {
    return stream && stream->handle != kInvalidHandle;
}

const char* PathOf(const StreamRecord* stream) {
    return stream && stream->path ? stream->path : "";
}

bool FailReadOnInvalidHandle(const StreamRecord* stream) {
    SetErrorCode(kErrorInvalid);
    AddMessage(kErrorInvalid, "Win32 Execute - %s", PathOf(stream));
    return false;
}

// Stores the OS error itself, because the value can come from a transfer's position record instead
// of the last system call.
bool FailRead(const StreamRecord* stream, uint32_t osError, uint32_t asked, uint32_t done) {
    SetOsError(osError);
    SetErrorCode(kErrorRead);
    AddMessage(kErrorRead, "Win32 Read (%d) - %s %u %u", static_cast<int>(osError), PathOf(stream),
               asked, done);
    return false;
}

// A full disk gets a code of its own, so callers can tell it from other write failures.
bool FailWrite(const StreamRecord* stream, uint32_t osError) {
    const uint32_t code = IsDiskFull(osError) ? kErrorDiskFull : kErrorWrite;
    SetErrorCode(code);
    AddMessage(code, "Win32 Write (%d) - %s", static_cast<int>(osError), PathOf(stream));
    return false;
}

// Unknown origins give -1, which none of the three SEEK constants uses, so callers test for a
// negative value.
int Whence(uint32_t origin) {
    switch (origin) {
        case kSeekBegin:
            return SEEK_SET;
        case kSeekCurrent:
            return SEEK_CUR;
        case kSeekEnd:
            return SEEK_END;
        default:
            return -1;
    }
}

// Zeroes [offset, offset + length) inside the file: a punched hole where the file system has
// them, else written zeros. The size never changes.
bool ZeroBytes(StreamRecord* stream, uint64_t offset, uint64_t length) {
    platform::FileApi& api = platform::Files();
    // fallocate rejects a zero length, though zeroing nothing is a success here.
    if (length == 0) return true;
    // Punching a hole requires the keep-size flag too; without it the call is refused.
    if (api.Allocate(stream->handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) ==
        0)
        return true;
    // Only a file system without holes leads to the slower writes; other errors are reported at
    // once.
    if (errno != EOPNOTSUPP) return FailOs(kErrorInvalid, LastOsError());
    platform::FileStatus status;
    if (api.StatHandle(stream->handle, &status) != 0) return FailOs(kErrorInvalid, LastOsError());
    // Clipped so the writes cannot lengthen the file: at size 100,000 a range of 50,000 from
    // 90,000 ends at 100,000 and writes 10,000 zeros. An offset at or past the end writes nothing
    // and succeeds.
    const uint64_t end = std::min(status.size, offset + length);
    std::vector<char> zeros(64 * 1024);
    for (uint64_t at = offset; at < end;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), end - at));
        ssize_t written = api.WriteAt(stream->handle, zeros.data(), n, at);
        if (written <= 0) {
            // A write that moves nothing without an error is taken as a full disk.
            uint32_t osError = written < 0 ? LastOsError() : platform::kErrorDiskFull;
            return FailOs(IsDiskFull(osError) ? kErrorDiskFull : kErrorInvalid, osError);
        }
        at += static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace

// Reads at the file position, which moves on. Asks again after a short read until the count is
// filled or the end comes; count then holds the bytes read, 0 at the end. On an error count keeps
// the amount asked, though the position may already have moved.
bool Read(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return FailReadOnInvalidHandle(stream);
    const uint32_t count = params->count;
    if (count == 0) return true;
    platform::FileApi& api = platform::Files();
    auto* bytes = static_cast<char*>(params->buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = api.Read(stream->handle, bytes + done, count - done);
        if (n < 0) return FailRead(stream, LastOsError(), count, done);
        if (n == 0) break;  // the end: fewer bytes, as ReadFile gives them
        done += static_cast<uint32_t>(n);
    }
    params->count = done;
    return true;
}

// Reads at the offset in value. PlatformRead reports the end of the file as a failure, and this
// turns it into a success of 0 bytes when the offset is not beyond the end.
bool ReadAt(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return FailReadOnInvalidHandle(stream);
    const uint32_t count = params->count;
    if (count == 0) return true;
    IoPosition position;
    position.offset = params->value;
    uint32_t done = 0;
    if (PlatformRead(stream, params->buffer, count, &position, &done)) {
        params->count = done;
        return true;
    }
    if (position.error == 0) return false;  // the transfer recorded why (a failed seek)
    if (position.error == platform::kErrorHandleEof) {
        platform::FileStatus status;
        // For a file of 1,000 bytes, a read at 1,000 succeeds with a count of 0, while one at
        // 1,001 goes on to FailRead.
        if (platform::Files().StatHandle(stream->handle, &status) == 0 &&
            params->value <= status.size) {
            // The error record is filled even though the answer is true, so a caller can still see
            // that the end was met.
            SetOsError(position.error);
            SetErrorCode(kErrorEndOfFile);
            AddMessage(kErrorEndOfFile, "Win32 Read - End of File - %s", PathOf(stream));
            params->count = 0;
            return true;
        }
    }
    return FailRead(stream, position.error, count, done);
}

bool Write(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return Fail(kErrorInvalid);
    const uint32_t count = params->count;
    if (count == 0) return true;
    // Cleared before the first byte, because a write that fails midway may still have changed the
    // file.
    stream->infoCurrent = 0;
    platform::FileApi& api = platform::Files();
    const auto* bytes = static_cast<const char*>(params->buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = api.Write(stream->handle, bytes + done, count - done);
        if (n <= 0) return FailWrite(stream, n < 0 ? LastOsError() : platform::kErrorDiskFull);
        done += static_cast<uint32_t>(n);
    }
    params->count = done;
    return true;
}

bool WriteAt(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return Fail(kErrorInvalid);
    const uint32_t count = params->count;
    if (count == 0) return true;
    stream->infoCurrent = 0;
    IoPosition position;
    position.offset = params->value;
    uint32_t done = 0;
    if (PlatformWrite(stream, params->buffer, count, &position, &done)) {
        params->count = done;
        return true;
    }
    if (position.error == 0) return false;  // the transfer recorded why (a failed seek)
    return FailWrite(stream, position.error);
}

bool Seek(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return Fail(kErrorInvalid);
    int whence = Whence(params->origin);
    if (whence < 0) return FailOs(kErrorInvalid, platform::kErrorInvalidParameter);
    // The cast lets a negative distance travel in the unsigned field: -10 from the end of a
    // 1,000-byte file gives position 990, which then replaces the distance in value.
    int64_t at =
        platform::Files().Seek(stream->handle, static_cast<int64_t>(params->value), whence);
    if (at < 0) {
        uint32_t osError = LastOsError();
        return FailOs(IsDiskFull(osError) ? kErrorDiskFull : kErrorInvalid, osError);
    }
    params->value = static_cast<uint64_t>(at);
    return true;
}

bool GetPosition(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return Fail(kErrorInvalid);
    // A seek of zero bytes from the current position moves nothing and returns the position.
    int64_t at = platform::Files().Seek(stream->handle, 0, SEEK_CUR);
    if (at < 0) return FailOs(kErrorInvalid, LastOsError());
    params->value = static_cast<uint64_t>(at);
    return true;
}

// Finds the new length by seeking, cuts or extends the file there, then puts the position back. At
// position 200 of a 1,000-byte file, -100 from the end gives a length of 900 and position 200
// again.
bool SetSize(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return Fail(kErrorInvalid);
    // Asked from the top of the stack, so layers above take part in the answer.
    OpParams position{};
    position.opcode = kOpGetPosition;
    position.stream = stream;
    if (!DispatchFromTop(&position)) return Fail(kErrorInvalid);  // it stored the error
    int whence = Whence(params->origin);
    if (whence < 0) return FailOs(kErrorInvalid, platform::kErrorInvalidParameter);
    platform::FileApi& api = platform::Files();
    int64_t end = api.Seek(stream->handle, static_cast<int64_t>(params->value), whence);
    if (end < 0) return FailOs(kErrorInvalid, LastOsError());
    bool ok = api.Truncate(stream->handle, static_cast<uint64_t>(end)) == 0;
    // Saved now, because the seek that follows could overwrite it.
    uint32_t osError = ok ? 0 : LastOsError();
    api.Seek(stream->handle, static_cast<int64_t>(position.value), SEEK_SET);
    stream->infoCurrent = 0;
    if (!ok) return FailOs(IsDiskFull(osError) ? kErrorDiskFull : kErrorInvalid, osError);
    return true;
}

bool Flush(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return Fail(kErrorInvalid);
    if (platform::Files().Sync(stream->handle) != 0) return FailOs(kErrorInvalid, LastOsError());
    return true;
}

bool SetSparse(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream)) return Fail(kErrorInvalid);
    platform::FileStatus status;
    if (platform::Files().StatHandle(stream->handle, &status) != 0)
        return FailOs(kErrorInvalid, LastOsError());
    // The mark lives in the stream record and is what ZeroRange demands. It stays set even if the
    // zeroing below fails.
    stream->sparse = 1;
    return !params->zeroWhole || ZeroBytes(stream, 0, status.size);
}

bool ZeroRange(Layer*, OpParams* params) {
    StreamRecord* stream = params->stream;
    if (!Usable(stream) || !stream->sparse) return Fail(kErrorInvalid);
    return ZeroBytes(stream, params->value, params->length);
}

}  // namespace Zelvarn::File::Win32
