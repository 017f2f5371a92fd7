// Parses arbitrary bytes as a hosts table and looks up the names it holds: every answer must
// be a dotted IPv4 address, whatever the lines were.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dns/hosts_table.h"

namespace {

void CheckAnswers(const platform::dns::HostsTable& table, std::string_view host) {
    std::vector<std::string> addresses;
    if (!table.Lookup(host, &addresses)) return;
    if (addresses.empty()) std::abort();
    for (const std::string& address : addresses) {
        in_addr parsed;
        if (address.find('\0') != std::string::npos ||
            ::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const platform::dns::HostsTable table = platform::dns::HostsTable::Parse(text);
    // Every word of the input is a name someone could ask for.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(" \t\r\n#", at);
        const std::string_view word = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (!word.empty()) CheckAnswers(table, word);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return 0;
}
