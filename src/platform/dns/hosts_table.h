#pragma once

#include <string>
#include <string_view>
#include <vector>

// The stand-in machine's own names: <machine root>/hosts in the /etc/hosts form (an IPv4
// address, then the names it answers for; '#' starts a comment). Lines that are not of that
// form, IPv6 lines and names that are not host names are skipped.
namespace platform::dns {

// Files larger than this are not used at all.
inline constexpr size_t kMaxHostsTableBytes = 256 * 1024;

class HostsTable {
  public:
    static HostsTable Parse(std::string_view text);

    // The table of the stand-in machine; empty when the root or the file is missing, or the
    // file cannot be read safely (a link, not a regular file, too large).
    static HostsTable FromMachine();

    // Appends the addresses given for the name (without regard to case, each once, in the
    // file's order). False when the table does not name it.
    bool Lookup(std::string_view host, std::vector<std::string>* addresses) const;

    bool empty() const { return entries_.empty(); }

  private:
    struct Entry {
        std::string address;
        std::string name;  // lower case
    };
    std::vector<Entry> entries_;
};

}  // namespace platform::dns
