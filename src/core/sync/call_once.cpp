/*
 * Lets the callers count pick the one thread that runs the function, while the others poll done
 * until it has returned.
 */
#include "core/sync/call_once.h"

#include <chrono>
#include <thread>

namespace Zelvarn::System {

void CallOnce(OnceFlag* flag, void (*function)(void*), void* argument) {
    if (flag->done.load(std::memory_order_acquire)) return;
    if (flag->callers.fetch_add(1, std::memory_order_acq_rel) == 0) {
        function(argument);
        // Pairs with the acquire loads: whoever reads 1 also sees what the function wrote.
        flag->done.store(1, std::memory_order_release);
        return;
    }
    while (!flag->done.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace Zelvarn::System
