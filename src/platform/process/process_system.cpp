/*
 * Holds the process-wide pointer to the system in use; lookups fall back to one shared real
 * instance while that pointer is null.
 */
#include "platform/process/process_system.h"

#include <atomic>

namespace platform::process {
namespace {

std::atomic<ProcessSystem*> g_current{nullptr};

}  // namespace

ProcessSystem& CurrentProcessSystem() {
    static PosixProcessSystem real;
    ProcessSystem* current = g_current.load(std::memory_order_acquire);
    return current ? *current : real;
}

void SetProcessSystem(ProcessSystem* system) {
    g_current.store(system, std::memory_order_release);
}

}  // namespace platform::process
