/*
 * Answers name lookups from the machine root's hosts file. FromMachine finds the root, reads the
 * file within a size limit and passes the text to Parse, which keeps one entry for each valid
 * address and name pair. Lookup then scans those entries in file order. Names go through the same
 * check and the same lower-casing when stored and when asked for, so the two sides can be compared
 * byte for byte. Nothing is cached: each FromMachine call reads the file again.
 */
#include "platform/dns/hosts_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/file/safe_open.h"
#include "platform/machine/machine_root.h"

namespace platform::dns {
namespace {

// The longest DNS name in text form, counted after trailing dots are removed.
constexpr size_t kMaxNameLength = 253;

// Counting '\r' as a blank lets files with CRLF line ends parse without a stray character on the
// last name.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// ASCII only and independent of the locale, as host names need.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerName(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

// Letters, digits, '-', '_' and dots between labels of at most 63 characters.
bool IsHostName(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > kMaxNameLength) return false;
    size_t label = 0;
    for (char c : name) {
        // A dot with no character before it in its label is refused, which covers ".a" and "a..b".
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        // The count rises before the test, so the 63rd character of a label passes and the 64th
        // fails.
        if (!ok || ++label > 63) return false;
    }
    return true;
}

// Dotted IPv4 only; inet_pton refuses short and octal forms (and would stop at a NUL).
bool IsIpv4(const std::string& text) {
    in_addr address;
    return text.find('\0') == std::string::npos &&
           ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The fields are views into the line, valid only while the caller's text lives.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool ReadSmallFile(const std::string& path, std::string* text, std::string* reason) {
    int fd = SafeOpen(path.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        // A missing file is normal and leaves the reason empty, which FromMachine takes as nothing
        // to report.
        if (errno != ENOENT) *reason = "cannot open it";
        return false;
    }
    struct stat status;
    bool ok =
        ::fstat(fd, &status) == 0 && static_cast<size_t>(status.st_size) <= kMaxHostsTableBytes;
    if (!ok) *reason = "it is larger than " + std::to_string(kMaxHostsTableBytes) + " bytes";
    char buffer[8192];
    while (ok) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
        // It may have grown since fstat.
        if (text->size() > kMaxHostsTableBytes) {
            *reason = "it is larger than " + std::to_string(kMaxHostsTableBytes) + " bytes";
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

HostsTable HostsTable::Parse(std::string_view text) {
    HostsTable table;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The comment is cut before splitting, so a '#' in the middle of a word ends that word
        // too.
        line = line.substr(0, line.find('#'));
        std::vector<std::string_view> fields = Fields(line);
        if (fields.size() < 2) continue;
        std::string address(fields[0]);
        if (!IsIpv4(address)) continue;
        for (size_t i = 1; i < fields.size(); ++i) {
            if (IsHostName(fields[i])) table.entries_.push_back({address, LowerName(fields[i])});
        }
    }
    return table;
}

HostsTable HostsTable::FromMachine() {
    std::string root;
    if (!machine::ExistingMachineRoot(&root)) return {};
    std::string path = root + "/hosts";
    std::string text;
    std::string reason;
    if (!ReadSmallFile(path, &text, &reason)) {
        // The exchange lets one thread print the first failure; later ones in this process stay
        // silent, though lookups may come often.
        static std::atomic<bool> told{false};
        if (!reason.empty() && !told.exchange(true))
            std::fprintf(stderr, "zelvarn: not using %s: %s\n", path.c_str(), reason.c_str());
        return {};
    }
    return Parse(text);
}

bool HostsTable::Lookup(std::string_view host, std::vector<std::string>* addresses) const {
    if (!IsHostName(host)) return false;
    std::string name = LowerName(host);
    // Repeats are dropped within this answer only: entries .2, .3, .2 for a name give .2, .3.
    // Addresses already in the caller's list are not compared, and on a failed lookup that list
    // stays untouched.
    std::vector<std::string> found;
    for (const Entry& entry : entries_) {
        if (entry.name != name) continue;
        if (std::find(found.begin(), found.end(), entry.address) == found.end())
            found.push_back(entry.address);
    }
    if (found.empty()) return false;
    addresses->insert(addresses->end(), found.begin(), found.end());
    return true;
}

}  // namespace platform::dns
