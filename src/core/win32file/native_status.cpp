/*
 * Converts POSIX seconds and nanoseconds to time values and back, with FILETIME's 100-ns units as
 * the step between, and fills a FileInfo from a file status using the first of these.
 */
#include "core/win32file/native_status.h"

#include <sys/stat.h>

#include <limits>

#include "core/time/time.h"

namespace Zelvarn::File::Win32 {

namespace {

// The 100-ns units from 1601, where FILETIME begins, to 1970.
constexpr int64_t kFileTimeOf1970 = 116444736000000000;
constexpr int64_t kUnitsPerSecond = 10'000'000;

}  // namespace

int64_t TimeFromUnix(int64_t sec, int64_t nsec) {
    // 128 bits, since large seconds times ten million overflow 64. The division drops what is
    // below a unit: 199 ns becomes 1.
    __int128 units = static_cast<__int128>(sec) * kUnitsPerSecond + nsec / 100 + kFileTimeOf1970;
    if (units < 0) return std::numeric_limits<int64_t>::min();
    if (units > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return Time::FileTimeToNanoseconds(static_cast<uint64_t>(units));
}

void UnixFromTime(int64_t time, int64_t* sec, int64_t* nsec) {
    __int128 units = static_cast<__int128>(Time::NanosecondsToFileTime(time)) - kFileTimeOf1970;
    __int128 s = units / kUnitsPerSecond;
    __int128 rest = units % kUnitsPerSecond;
    // Division rounds toward zero, so times before 1970 leave a negative rest. One unit before
    // 1970 gives s 0 and rest -1, which becomes -1 second and 999,999,900 ns.
    if (rest < 0) {
        rest += kUnitsPerSecond;
        --s;
    }
    *sec = static_cast<int64_t>(s);
    *nsec = static_cast<int64_t>(rest * 100);
}

void FillInfo(const platform::FileStatus& status, FileInfo* info) {
    const bool folder = S_ISDIR(status.mode);
    info->size = status.size;
    info->compressedSize = status.allocated;
    info->attributes = folder ? kAttrDirectory : kAttrNormal;
    if (!(status.mode & S_IWUSR)) info->attributes |= kAttrReadOnly;
    info->creationTime = TimeFromUnix(status.creationSec, status.creationNsec);
    info->lastWriteTime = TimeFromUnix(status.writeSec, status.writeNsec);
    info->lastAccessTime = TimeFromUnix(status.accessSec, status.accessNsec);
    info->kind = folder ? kKindFolder : kKindFile;
    info->plainFile = folder ? 0 : 1;
}

}  // namespace Zelvarn::File::Win32
