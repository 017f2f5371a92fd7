#pragma once

#include <cstdint>

#include "core/win32file/file_types.h"
#include "platform/file/file_api.h"

// Between the system's file status and the layer's FileInfo.
namespace Zelvarn::File::Win32 {

// Seconds and nanoseconds since 1970 as a time value, through FILETIME (so to whole 100-ns
// units, saturating as FILETIME conversions do).
int64_t TimeFromUnix(int64_t sec, int64_t nsec);
void UnixFromTime(int64_t time, int64_t* sec, int64_t* nsec);

// Size, bytes on disk, times, attributes (read-only is a missing owner write bit; the plain-file
// bit for everything but a folder), the plain-file flag and the kind. The name is left alone.
void FillInfo(const platform::FileStatus& status, FileInfo* info);

}  // namespace Zelvarn::File::Win32
