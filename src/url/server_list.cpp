/*
 * Turns a location into download entries and orders them by measured quality and chance. AddUrl
 * resolves the host and adds the entries; Shuffle multiplies each entry's Score by a random
 * factor, so good servers tend to come first while others still get a turn. The entries sit behind
 * unique_ptr, so sorting moves pointers and an entry returned by Find stays where it is.
 */
#include "url/server_list.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/process/resolve_host_addresses.h"

namespace Zelvarn::URL {
namespace {

constexpr char kHttpPrefix[] = "http://";
constexpr size_t kHttpPrefixLength = sizeof kHttpPrefix - 1;

ServerEntry* FindLocked(std::vector<std::unique_ptr<ServerEntry>>& entries,
                        const std::string& url) {
    for (const auto& entry : entries) {
        if (entry->url == url) return entry.get();
    }
    return nullptr;
}

// The caller must hold list.lock, since the search for a duplicate and the push_back have to be
// one step.
void AddEntryLocked(ServerList& list, std::string url, std::string host) {
    if (FindLocked(list.entries, url)) return;
    auto entry = std::make_unique<ServerEntry>();
    entry->url = std::move(url);
    entry->host = std::move(host);
    list.entries.push_back(std::move(entry));
}

}  // namespace

ServerList::~ServerList() = default;

void ServerList::AddUrl(const char* url) {
    if (!url) return;
    std::string location(url);
    size_t hostStart =
        strncasecmp(url, kHttpPrefix, kHttpPrefixLength) == 0 ? kHttpPrefixLength : 0;
    // With plain.test:8080 after the prefix, hostStart is 7 and hostEnd 22. Without a slash the
    // host runs to the end and the path is empty.
    size_t hostEnd = location.find('/', hostStart);
    if (hostEnd == std::string::npos) hostEnd = location.size();
    std::string hostText = location.substr(hostStart, hostEnd - hostStart);
    // "name:port": the name is looked up, and the port stays on every URL made from it.
    size_t colon = hostText.rfind(':');
    std::string name = colon == std::string::npos ? hostText : hostText.substr(0, colon);
    std::string port = colon == std::string::npos ? std::string() : hostText.substr(colon);

    // Resolved before the lock is taken, so a slow lookup doesn't block other users of the list.
    // If it fails, just the location itself is added.
    std::vector<std::string> addresses;
    if (!name.empty() && !System::ResolveHostAddresses(name.c_str(), &addresses)) {
        addresses.clear();
    }
    CriticalSectionLock hold(&lock);
    for (const std::string& address : addresses) {
        AddEntryLocked(*this,
                       location.substr(0, hostStart) + address + port + location.substr(hostEnd),
                       hostText);
    }
    AddEntryLocked(*this, location, std::string());
}

double ServerList::Score(const ServerEntry& entry, double bestSpeed, double timeScale) {
    if (entry.attempts == 0) return 146.41;  // 1.1 x 100 x 1.1 x 1.1 x 1.1: new entries first
    // The default timeScale of 1000 makes the scale 1e9 ns, one second: an average of 200e6 ns
    // gives latency 0.2 and a first factor of 0.9.
    double scale = timeScale * 1000000.0;
    double latency = entry.responseTime.average > scale ? 1.0 : entry.responseTime.average / scale;
    double errors = entry.failures / entry.attempts;
    double stalls = entry.stalls / entry.attempts;
    double speed = 0.0;
    // An entry without a measured speed counts as the fastest, so it isn't held back before its
    // first successful download.
    if (entry.speed.average == 0) {
        speed = 1.0;
    } else if (bestSpeed != 0) {
        speed = entry.speed.average / bestSpeed;
    }
    return (1.1 - latency) * 100.0 * (1.1 - errors) * (1.1 - stalls) * (speed + 0.1);
}

void ServerList::Shuffle() {
    if (!lock.TryEnter()) return;
    struct Ranked {
        double key;
        std::unique_ptr<ServerEntry> entry;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(entries.size());
    for (auto& entry : entries) {
        // The factor is 0 to 99; a 0 makes the key 0 and puts even the best entry behind those
        // with a positive key.
        entry->randomFactor = static_cast<uint32_t>(std::rand() % 100);
        double key = Score(*entry, bestSpeed, timeScale) * entry->randomFactor;
        ranked.push_back({key, std::move(entry)});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.key > b.key; });
    for (size_t i = 0; i < ranked.size(); ++i) entries[i] = std::move(ranked[i].entry);
    lock.Leave();
}

ServerEntry* ServerList::Find(const char* url) {
    if (!url) return nullptr;
    CriticalSectionLock hold(&lock);
    return FindLocked(entries, url);
}

}  // namespace Zelvarn::URL
