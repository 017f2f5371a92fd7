/*
 * Turns a URL into at most one resolve entry: the URL is split, address literals drop out, the
 * given list is searched for the same host and port, and only then is the hosts table asked and
 * its addresses joined behind the prefix.
 */
#include "platform/http/hosts_resolve.h"

#include <strings.h>

#include <algorithm>

#include "platform/dns/hosts_table.h"
#include "platform/http/proxy.h"
#include "platform/http/url_parts.h"

namespace platform::http {

void AddHostsTableEntries(std::string_view url, std::vector<std::string>* entries) {
    UrlParts parts;
    if (!SplitUrl(url, &parts) || IsAddressLiteral(parts.host)) return;
    std::string prefix = parts.host + ":" + std::to_string(parts.port) + ":";
    // The prefix ends in a colon, so port 80 does not match an entry for 8080. An entry already
    // given wins over the table.
    bool present = std::any_of(entries->begin(), entries->end(), [&](const std::string& entry) {
        return strncasecmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0;
    });
    if (present) return;
    std::vector<std::string> addresses;
    if (!dns::HostsTable::FromMachine().Lookup(parts.host, &addresses)) return;
    std::string entry = prefix;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) entry += ",";
        entry += addresses[i];
    }
    entries->push_back(std::move(entry));
}

}  // namespace platform::http
