/*
 * Holds the process-wide identity as an atomic pointer: null selects the one static PosixIdentity,
 * anything else is an object that its installer must keep alive. The SID helpers only format
 * numbers.
 */
#include "platform/identity/identity.h"

#include <atomic>

namespace platform::identity {
namespace {

std::atomic<Identity*> g_current{nullptr};

}  // namespace

Identity& CurrentIdentity() {
    static PosixIdentity real;
    Identity* current = g_current.load(std::memory_order_acquire);
    return current ? *current : real;
}

void SetIdentity(Identity* identity) {
    g_current.store(identity, std::memory_order_release);
}

std::string UserSid(uint32_t uid) {
    return "S-1-22-1-" + std::to_string(uid);
}

std::string GroupSid(uint32_t gid) {
    return "S-1-22-2-" + std::to_string(gid);
}

}  // namespace platform::identity
