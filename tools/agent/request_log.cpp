/*
 * Reads the system clock in whole microseconds; adjusting that clock can move it backwards.
 */
#include "request_log.h"

#include <chrono>

namespace agent {

int64_t UnixMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace agent
