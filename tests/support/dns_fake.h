#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dns/resolver.h"

namespace zvtest {

// A table of names. While it lives it is the installed resolver. One at a time.
class FakeResolver : public platform::dns::Resolver {
  public:
    FakeResolver();
    ~FakeResolver() override;
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    // A name that is present resolves to its addresses (none: a name with no A record, such as
    // one with only a CNAME); any other name fails.
    std::map<std::string, std::vector<std::string>> table;
    std::vector<std::string> queries;

    bool ResolveA(const std::string& host, std::vector<std::string>* addresses) override;
};

}  // namespace zvtest
