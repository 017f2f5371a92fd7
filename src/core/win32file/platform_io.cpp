/*
 * Moves a block of bytes between memory and a stream's handle at a given offset, through one of
 * two pairs of functions chosen by the Windows version the process reports. One pair passes the
 * offset with each system call; the other takes a lock, seeks through the layer stack and
 * transfers at the handle's position. PlatformRead and PlatformWrite make the choice on first use
 * and then call through the stored pointers. Both pairs share loops that repeat short transfers
 * until the count is met.
 */
#include "core/win32file/platform_io.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/sync/call_once.h"
#include "core/win32file/error_record.h"
#include "core/win32file/layer_stack.h"
#include "platform/file/file_api.h"
#include "platform/process/process_system.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File {

namespace {

System::OnceFlag g_once;
// Null until Select has run. The release stores there pair with the acquire loads in PlatformRead
// and PlatformWrite.
std::atomic<PlatformTransfer> g_read{nullptr};
std::atomic<PlatformTransfer> g_write{nullptr};
// One lock for reads and writes on every file. Seek and transfer share the handle's position, so
// another thread between the two would move it.
std::mutex g_9xLock;

void Select(void*) {
    // Windows 95, 98, Me and NT 4 report major version 4; Windows 2000 and later report 5 or more.
    if (platform::process::CurrentProcessSystem().WindowsVersion().major > 4) {
        g_read.store(&Win32Read, std::memory_order_release);
        g_write.store(&Win32Write, std::memory_order_release);
    } else {
        g_read.store(&LockedRead9x, std::memory_order_release);
        g_write.store(&LockedWrite9x, std::memory_order_release);
    }
}

// Reads until count, the end of the file or an error. ERROR_HANDLE_EOF only when nothing at
// all could be read.
template <typename ReadFn>
bool ReadLoop(ReadFn readFn, uint32_t count, IoPosition* position, uint32_t* done) {
    uint32_t total = 0;
    while (total < count) {
        // The callback gets the bytes already done. With count 100 and a first read of 60, the
        // second call gets 60 and asks for 40.
        ssize_t n = readFn(total);
        if (n < 0) {
            position->error = platform::WinErrorFromErrno(errno);
            *done = total;
            return false;
        }
        // The end of the file after some bytes is still a success: 60 of 100 bytes returns true
        // with *done at 60.
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    *done = total;
    // A count of 0 never enters the loop and succeeds, so it must not be taken for the end of the
    // file.
    if (total == 0 && count > 0) {
        position->error = platform::kErrorHandleEof;
        return false;
    }
    return true;
}

// Unlike a read, a transfer of 0 bytes is an error here, since trying again could loop forever.
// *done still tells how much was written before the failure.
template <typename WriteFn>
bool WriteLoop(WriteFn writeFn, uint32_t count, IoPosition* position, uint32_t* done) {
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = writeFn(total);
        if (n <= 0) {
            // A write that makes no progress is a full disk as far as the caller is concerned.
            position->error = n < 0 ? platform::WinErrorFromErrno(errno) : platform::kErrorDiskFull;
            *done = total;
            return false;
        }
        total += static_cast<uint32_t>(n);
    }
    *done = total;
    return true;
}

// Seeks through the stack, as the caller's Seek would.
bool SeekTo(StreamRecord* file, uint64_t offset) {
    OpParams params{};
    params.opcode = kOpSeek;
    params.stream = file;
    params.value = offset;
    params.origin = kSeekBegin;
    return DispatchFromTop(&params);
}

}  // namespace

void SelectPlatformIo() {
    System::CallOnce(&g_once, &Select, nullptr);
}

bool PlatformRead(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                  uint32_t* done) {
    PlatformTransfer read = g_read.load(std::memory_order_acquire);
    if (!read) {
        SelectPlatformIo();
        // The pointer has to be loaded again, because the local copy is still the null from before
        // the selection.
        read = g_read.load(std::memory_order_acquire);
    }
    return read(file, buffer, count, position, done);
}

bool PlatformWrite(StreamRecord* file, const void* buffer, uint32_t count, IoPosition* position,
                   uint32_t* done) {
    PlatformTransfer write = g_write.load(std::memory_order_acquire);
    if (!write) {
        SelectPlatformIo();
        write = g_write.load(std::memory_order_acquire);
    }
    // Reads and writes share one function type with a plain void*, so const is cast away here;
    // both write functions turn it back to const before using the buffer.
    return write(file, const_cast<void*>(buffer), count, position, done);
}

bool Win32Read(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
               uint32_t* done) {
    platform::FileApi& api = platform::Files();
    auto* bytes = static_cast<char*>(buffer);
    return ReadLoop(
        [&](uint32_t total) {
            // Each call names its own offset, so no lock is taken. With an offset of 4096 and 60
            // bytes done, the next read starts at 4156.
            return api.ReadAt(file->handle, bytes + total, count - total, position->offset + total);
        },
        count, position, done);
}

bool Win32Write(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                uint32_t* done) {
    platform::FileApi& api = platform::Files();
    const auto* bytes = static_cast<const char*>(buffer);
    return WriteLoop(
        [&](uint32_t total) {
            return api.WriteAt(file->handle, bytes + total, count - total,
                               position->offset + total);
        },
        count, position, done);
}

bool LockedRead9x(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                  uint32_t* done) {
    // Held across the seek and the whole loop. std::mutex is not recursive, so a seek handler must
    // not transfer through this pair, or the thread would wait for itself.
    std::lock_guard<std::mutex> guard(g_9xLock);
    // A failed seek is reported through the error record; position->error is not set on this path.
    if (!SeekTo(file, position->offset)) {
        *done = 0;  // the seek stored the Windows error
        Win32::SetErrorCode(kErrorUnsupported);
        return false;
    }
    platform::FileApi& api = platform::Files();
    auto* bytes = static_cast<char*>(buffer);
    bool ok = ReadLoop(
        [&](uint32_t total) { return api.Read(file->handle, bytes + total, count - total); }, count,
        position, done);
    // At the position a read at the end is a success with no bytes, as ReadFile gives it.
    if (!ok && position->error == platform::kErrorHandleEof) return true;
    return ok;
}

bool LockedWrite9x(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                   uint32_t* done) {
    // The same lock as for reads, so a read cannot move the position between this seek and its
    // writes.
    std::lock_guard<std::mutex> guard(g_9xLock);
    if (!SeekTo(file, position->offset)) {
        *done = 0;  // the seek stored the Windows error
        Win32::SetErrorCode(kErrorUnsupported);
        return false;
    }
    platform::FileApi& api = platform::Files();
    const auto* bytes = static_cast<const char*>(buffer);
    return WriteLoop(
        [&](uint32_t total) { return api.Write(file->handle, bytes + total, count - total); },
        count, position, done);
}

// Pointers and flag are reset together: with the flag still done, Select would not run again and
// the next transfer would call a null pointer. No transfer may be running meanwhile.
void ResetPlatformIoForTesting() {
    g_read.store(nullptr, std::memory_order_release);
    g_write.store(nullptr, std::memory_order_release);
    g_once.done.store(0);
    g_once.callers.store(0);
}

}  // namespace Zelvarn::File
