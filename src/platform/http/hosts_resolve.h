#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// Gives a libcurl request for URL the stand-in machine's hosts table: appends the CURLOPT_RESOLVE
// entry ("host:port:a.b.c.d[,...]") for the URL's host when the table names it and ENTRIES has
// none for that host and port yet. Nothing for an address literal or a name the table lacks.
void AddHostsTableEntries(std::string_view url, std::vector<std::string>* entries);

}  // namespace platform::http
