/*
 * Checks both pointers, then leaves the lookup to the current resolver and returns its answer
 * unchanged.
 */
#include "core/process/resolve_host_addresses.h"

#include "platform/dns/resolver.h"

namespace Zelvarn::System {

bool ResolveHostAddresses(const char* host, std::vector<std::string>* addresses) {
    if (!host || !addresses) return false;
    return platform::dns::CurrentResolver().ResolveA(host, addresses);
}

}  // namespace Zelvarn::System
