/*
 * Keeps one atomic flag, false until it is set, so threads can read and set it without a lock.
 */
#include "bootstrapper/conversion_mode.h"

#include <atomic>

namespace Bootstrapper {

namespace {
std::atomic<bool> g_conversionMode{false};
}  // namespace

bool IsConversionMode() {
    return g_conversionMode.load();
}

void SetConversionMode(bool on) {
    g_conversionMode.store(on);
}

}  // namespace Bootstrapper
