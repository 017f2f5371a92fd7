#pragma once

#include <string>
#include <vector>

// Name lookups for IPv4 addresses (DNS type A records).
namespace platform::dns {

// The seam: the real implementation is the default, tests install another.
class Resolver {
  public:
    virtual ~Resolver() = default;

    // Appends the host's IPv4 addresses in dotted form, each once, in the order the resolver
    // gave them. True also when the name exists but has no IPv4 address (the list then gains
    // nothing); false when the lookup failed.
    virtual bool ResolveA(const std::string& host, std::vector<std::string>* addresses) = 0;
};

// The stand-in machine's hosts table, then getaddrinfo for AF_INET.
class SystemResolver : public Resolver {
  public:
    bool ResolveA(const std::string& host, std::vector<std::string>* addresses) override;
};

// The resolver in use: the real one unless a test installed another.
Resolver& CurrentResolver();

// Installs another (kept by the caller while installed); null restores the real one. Meant for
// tests, at points where no other thread uses it.
void SetResolver(Resolver* resolver);

}  // namespace platform::dns
