/*
 * Holds one process-wide launcher pointer, null at first, and falls back to a PosixLauncher built
 * on the first call.
 */
#include "platform/process/launcher.h"

#include <atomic>

namespace platform::process {
namespace {

std::atomic<Launcher*> g_current{nullptr};

}  // namespace

Launcher& CurrentLauncher() {
    static PosixLauncher real;
    Launcher* current = g_current.load(std::memory_order_acquire);
    return current ? *current : real;
}

void SetLauncher(Launcher* launcher) {
    // Pairs with the acquire load above.
    g_current.store(launcher, std::memory_order_release);
}

}  // namespace platform::process
