#include "core/time/time.h"

#include <limits>

namespace Zelvarn::Time {
namespace {

// Outside these FILETIMEs the nanosecond count leaves the 64-bit range.
constexpr uint64_t kLowestFileTime = 33677863631452241;
constexpr uint64_t kHighestFileTime = 218145304368547758;

}  // namespace

int64_t FileTimeToNanoseconds(uint64_t fileTime) {
    if (fileTime <= kLowestFileTime) return std::numeric_limits<int64_t>::min();
    if (fileTime > kHighestFileTime) return std::numeric_limits<int64_t>::max();
    return (static_cast<int64_t>(fileTime) - static_cast<int64_t>(kFileTimeOf2000)) * 100;
}

uint64_t NanosecondsToFileTime(int64_t time) {
    int64_t units = time / 100;
    if (time % 100 < 0) --units;
    // Even INT64_MIN lands well after 1601, so the sum is never negative.
    return static_cast<uint64_t>(units + static_cast<int64_t>(kFileTimeOf2000));
}

}  // namespace Zelvarn::Time
