#pragma once

#include <cstdint>

#include "core/win32file/file_types.h"

// Makes the files of a download manifest readable as if they were local: their blocks are
// fetched on demand into partial files.
namespace Zelvarn::Streaming {

struct FetchStatus {
    uint32_t reserved0;
    uint32_t reserved1;
    // 0 local or nothing to fetch, 1 the wait was abandoned, 2 the fetch failed, 3 the storage
    // unit vanished.
    uint32_t status;
};

// manifest: a local path, an "http://" URL, or null; workFolder: a folder or null. True when
// streaming is on afterwards.
bool InitializeStreaming(const char* manifest, const char* workFolder);
void ShutdownStreaming();
bool IsStreamingOn();
// 1 when every byte of the range is on disk (also for plain streams and size 0), else 0.
uint32_t IsRangeLocal(File::StreamRecord* stream, uint64_t offset, uint64_t size);
// Makes the range local, blocking the caller. False when it could not be fetched.
bool FetchRange(File::StreamRecord* stream, uint64_t offset, uint64_t size, FetchStatus* status,
                int32_t priority);
bool MarkRangeRemote(File::StreamRecord* stream, uint64_t offset, uint64_t size);
bool IsStreamedFile(const char* path);
bool IsStreamingStream(File::StreamRecord* stream);

// The wait of FetchRange for each of its four wakes.
inline constexpr uint32_t kFetchWaitMs = 3'600'000;

}  // namespace Zelvarn::Streaming
