/*
 * Loads a stream into one block owned by the caller: the stream info gives the size, and *size is
 * written only once every byte has been read, while *data is null after a failure.
 */
#include "core/file/read_whole_file.h"

#include <limits>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/memory/memory.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File {

bool ReadWholeFile(StreamRecord* stream, char** data, uint32_t* size) {
    if (!data) return false;
    *data = nullptr;
    FileInfo info;
    if (!CopyStreamInfo(stream, &info)) return false;
    // Read as signed, a size with the top bit set is negative and is refused together with 0.
    if (static_cast<int64_t>(info.size) <= 0) return false;
    // The read count is 32-bit and the block holds a terminator too.
    if (info.size >= std::numeric_limits<uint32_t>::max()) {
        // No lower call has failed here, so the error is recorded by hand.
        ThreadError* record = GetThreadError();
        record->osError = platform::kErrorFileTooLarge;
        record->errorCode = kErrorInvalid;
        return false;
    }
    const auto length = static_cast<uint32_t>(info.size);
    auto* block =
        static_cast<char*>(Memory::Allocate(uint64_t{length} + 1, 0, nullptr, "ReadWholeFile"));
    if (!block) return false;
    // If the file has shrunk since the size was taken, this fails instead of leaving an unread
    // tail in the block.
    if (!ReadAtAll(length, stream, block, 0)) {
        Memory::Free(block);
        return false;
    }
    block[length] = 0;
    *data = block;
    if (size) *size = length;
    return true;
}

}  // namespace Zelvarn::File
