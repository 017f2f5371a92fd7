/*
 * Resolves host names to IPv4 text, asking the machine's hosts table first and getaddrinfo when
 * the table has no entry. CurrentResolver returns the installed resolver, or a built-in one that
 * lives for the rest of the program.
 */
#include "platform/dns/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include "platform/dns/hosts_table.h"

namespace platform::dns {
namespace {

std::atomic<Resolver*> g_current{nullptr};

}  // namespace

bool SystemResolver::ResolveA(const std::string& host, std::vector<std::string>* addresses) {
    if (host.empty()) return false;
    // The stand-in machine names its own services first.
    if (HostsTable::FromMachine().Lookup(host, addresses)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* found = nullptr;
    int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (error == EAI_NODATA || error == EAI_ADDRFAMILY) return true;  // the name has no A record
    if (error != 0) return false;
    // Collected apart from the caller's list, so an address that list already holds is still
    // appended, and duplicates are judged within this answer alone.
    std::vector<std::string> seen;
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
        seen.emplace_back(text);
    }
    ::freeaddrinfo(found);
    addresses->insert(addresses->end(), seen.begin(), seen.end());
    return true;
}

Resolver& CurrentResolver() {
    static SystemResolver real;
    Resolver* current = g_current.load(std::memory_order_acquire);
    return current ? *current : real;
}

void SetResolver(Resolver* resolver) {
    // The release store pairs with the acquire load in CurrentResolver: a thread that sees the
    // pointer also sees the object as it was built before this call.
    g_current.store(resolver, std::memory_order_release);
}

}  // namespace platform::dns
