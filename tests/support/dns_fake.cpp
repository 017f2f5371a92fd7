/*
 * Answers lookups from the table while the object is installed as the platform's resolver.
 */
#include "support/dns_fake.h"

namespace zvtest {

FakeResolver::FakeResolver() {
    platform::dns::SetResolver(this);
}

FakeResolver::~FakeResolver() {
    platform::dns::SetResolver(nullptr);
}

bool FakeResolver::ResolveA(const std::string& host, std::vector<std::string>* addresses) {
    // Recorded before the search, so failed lookups are listed too.
    queries.push_back(host);
    auto it = table.find(host);
    if (it == table.end()) return false;
    addresses->insert(addresses->end(), it->second.begin(), it->second.end());
    return true;
}

}  // namespace zvtest
