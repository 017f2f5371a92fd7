#pragma once

#include <cstdint>

#include "core/win32file/file_types.h"
#include "core/win32file/layer_stack.h"

// Path operations run on a given stack (the one below the streaming layer), so that partial,
// meta and lock files are never taken for streamed files themselves. Stream operations go
// through the file API: the streaming layer passes plain streams down.
namespace Zelvarn::Storage {

File::StreamRecord* OpenOn(File::Layer* stack, const char* path, uint32_t openFlags);
bool GetInfoOn(File::Layer* stack, const char* path, File::FileInfo* out);
bool DeleteOn(File::Layer* stack, const char* path);
// Free bytes of the volume the path is (or would be) on.
bool FreeSpaceOn(File::Layer* stack, const char* path, uint64_t* bytes);
// The stream's length, or -1.
int64_t StreamLength(File::StreamRecord* stream);

}  // namespace Zelvarn::Storage
