#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/critical_section.h"
#include "core/util/ref_counted.h"
#include "url/running_average.h"

namespace Zelvarn::URL {

struct ServerEntry {
    std::string url;              // the base URL, or the same with an address for the host
    RunningAverage responseTime;  // nanoseconds from the start to the first response byte
    RunningAverage speed;         // bytes per second of successful downloads
    double failures = 0;
    double attempts = 0;
    double stalls = 0;               // 1,000 ms waits that ended without a response
    double largestResponseTime = 0;  // the largest averages seen, for diagnostics
    double largestSpeed = 0;
    uint32_t randomFactor = 100;  // set by every shuffle
    std::string host;  // "host[:port]" sent as the Host header of an address entry; else empty
};

// The download servers of a manifest with their statistics, shared by counted references.
class ServerList : public Lock::RefCounted {
  public:
    ServerList() = default;
    ~ServerList() override;

    // One entry for every IPv4 address of the location's host (the host replaced by the
    // address, the port kept), then one for the location as given; URLs already present are
    // not added again.
    void AddUrl(const char* url);
    // A new random factor for every entry, then the entries by score times factor, best
    // first, equal ones in their order. Does nothing when the lock is busy.
    void Shuffle();
    static double Score(const ServerEntry& entry, double bestSpeed, double timeScale);
    // The entry whose URL is the text; null when there is none. Entries are never removed,
    // so the pointer stays valid for the list's life.
    ServerEntry* Find(const char* url);

    // Guarded by lock.
    std::vector<std::unique_ptr<ServerEntry>> entries;
    CriticalSection lock;
    double bestSpeed = 0.0;
    double timeScale = 1000.0;
};

}  // namespace Zelvarn::URL
