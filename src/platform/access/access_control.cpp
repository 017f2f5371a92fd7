/*
 * Keeps the process-wide access control in one atomic pointer: null selects the function-local
 * default, anything else is the caller's object, borrowed and never deleted here.
 */
#include "platform/access/access_control.h"

#include <atomic>

namespace platform::access {
namespace {

std::atomic<AccessControl*> g_current{nullptr};

}  // namespace

AccessControl& CurrentAccessControl() {
    static PosixAccessControl real;
    AccessControl* current = g_current.load(std::memory_order_acquire);
    return current ? *current : real;
}

void SetAccessControl(AccessControl* control) {
    g_current.store(control, std::memory_order_release);
}

}  // namespace platform::access
