#pragma once

#include <string>
#include <vector>

namespace Zelvarn::System {

// Appends the host's IPv4 addresses (DNS A records) in dotted form. False when the lookup
// fails or host is null; true, with nothing appended, for a name without A records.
bool ResolveHostAddresses(const char* host, std::vector<std::string>* addresses);

}  // namespace Zelvarn::System
