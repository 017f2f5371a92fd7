/*
 * Holds one process-wide function pointer; RetrySleepFor loads it once, so a concurrent
 * SetRetrySleep cannot null it between test and call.
 */
#include "storage/retry_sleep.h"

#include <atomic>

#include "platform/thread/thread_system.h"

namespace Zelvarn::Storage {

namespace {
std::atomic<RetrySleep> retrySleep{nullptr};
}

void SetRetrySleep(RetrySleep sleep) {
    retrySleep.store(sleep);
}

void RetrySleepFor(uint32_t milliseconds) {
    if (RetrySleep sleep = retrySleep.load())
        sleep(milliseconds);
    else
        platform::SleepMilliseconds(milliseconds);
}

}  // namespace Zelvarn::Storage
