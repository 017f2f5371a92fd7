/*
 * Widens a 32-bit tick by counting its wraps in the upper half, under a spin lock.
 */
#include "core/time/tick_count.h"

#include <thread>

#include "core/time/time.h"
#include "platform/clock/clock.h"

namespace Zelvarn::Time {

uint64_t ExtendTick(TickExtension& extension, uint32_t (*getTickCount)()) {
    // Only the thread that raises the count from 0 to 1 gets in.
    while (extension.lock.fetch_add(1, std::memory_order_acquire) + 1 != 1) {
        extension.lock.fetch_sub(1, std::memory_order_relaxed);
        std::this_thread::yield();
    }
    // Read inside the lock: a tick taken earlier could arrive late and pass for a wrap.
    const uint32_t tick = getTickCount();
    if (tick < extension.last) ++extension.wraps;
    extension.last = tick;
    const uint64_t value = (static_cast<uint64_t>(extension.wraps) << 32) | tick;
    extension.lock.fetch_sub(1, std::memory_order_release);
    return value;
}

uint64_t TickCount64() {
    static TickExtension extension;
    return ExtendTick(extension, platform::CurrentClockSources().getTickCount);
}

}  // namespace Zelvarn::Time
