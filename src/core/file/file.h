#pragma once

#include <cstdint>

#include "core/win32file/directory_tree.h"
#include "core/win32file/file_types.h"
#include "core/win32file/layer_stack.h"

// The file API of the core libraries and the setup flow. Each call becomes an operation
// record that runs through the process-wide stack of layers (core/win32file/layer_stack.h);
// failures answer false and leave the details in the calling thread's error record
// (core/error/thread_error.h). Paths are UTF-8; '\' and '/' are both separators.
namespace Zelvarn::File {

// Characters of the caller buffers of GetCwd and GetFullPath, terminator included.
inline constexpr int32_t kPathCharacters = 260;

bool SupportsSparseFiles(const char* path);
bool SetCwd(const char* folder);
bool Close(StreamRecord* stream);
// Buffer of kPathCharacters, emptied first.
bool GetCwd(char* buffer);
// One callback per entry, until it answers false.
bool ForEachFile(const char* folder, void* context, ForEachCallback callback, bool flag);
// Kind: 0 missing (also for a null path), 1 file, 2 folder.
uint32_t GetKind(const char* path);
bool Flush(StreamRecord* stream);
// Copies the path's FileInfo on success.
bool GetInfo(const char* path, FileInfo* out);
// The stream's cached FileInfo, or a shared all-zero FileInfo when it cannot be had.
const FileInfo* GetStreamInfo(StreamRecord* stream);
bool CopyStreamInfo(StreamRecord* stream, FileInfo* out);
// Bytes free on the path's volume; 0 on failure.
uint64_t GetFreeSpace(const char* path);
// 0 on failure.
uint32_t GetRootLength(const char* path);
bool IsAbsolutePath(const char* path);
// Buffer of kPathCharacters.
bool GetFullPath(const char* path, char* buffer);
// Always creates the missing parents too.
bool CreateDirectory(const char* path, bool grantAccess);
// Never replaces an existing target.
bool Move(const char* source, const char* target);
bool Open(const char* path, uint32_t openFlags, StreamRecord** stream);
// True only when all count bytes were read.
bool Read(uint32_t count, StreamRecord* stream, void* buffer);
// *count in: bytes asked; out (only on success): bytes read, fewer at the end of the file.
bool ReadAt(uint32_t* count, StreamRecord* stream, void* buffer, uint64_t offset);
// True only when all count bytes were read.
bool ReadAtAll(uint32_t count, StreamRecord* stream, void* buffer, uint64_t offset);
// Never recursive.
bool RemoveDirectory(const char* folder);
// The attributes become the plain-file bit alone.
bool SetNormalAttributes(const char* path);
bool SetSize(StreamRecord* stream, uint64_t size);
bool SetSparse(StreamRecord* stream, bool zeroWhole);
bool SetWriteTime(StreamRecord* stream, int64_t time);
bool Seek(StreamRecord* stream, int64_t distance, uint32_t origin);
bool Write(StreamRecord* stream, const void* buffer, uint32_t count);
bool WriteAt(uint32_t* count, StreamRecord* stream, const void* buffer, uint64_t offset);
bool WriteAtSimple(uint32_t count, StreamRecord* stream, const void* buffer, uint64_t offset);
// Runs the shut-down operation through the whole stack, then frees the root. A stack that was
// never built is not built for it.
bool Shutdown();

inline bool IsDirectory(const char* path) {
    return GetKind(path) == kKindFolder;
}
inline bool IsRegularFile(const char* path) {
    return GetKind(path) == kKindFile;
}

}  // namespace Zelvarn::File
