/*
 * Applies std::atomic_ref to the caller's plain word for the length of one call, with the default
 * sequentially consistent order.
 */
#include "core/sync/atomics.h"

#include <atomic>

namespace Zelvarn::System {

bool AtomicCompareExchange(int32_t expected, int32_t desired, int32_t* target) {
    // expected is a copy, so the value found on failure does not reach the caller.
    return std::atomic_ref<int32_t>(*target).compare_exchange_strong(expected, desired);
}

int32_t AtomicIncrement(int32_t* target) {
    return std::atomic_ref<int32_t>(*target) += 1;
}

int32_t AtomicDecrement(int32_t* target) {
    return std::atomic_ref<int32_t>(*target) -= 1;
}

}  // namespace Zelvarn::System
