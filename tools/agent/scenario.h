#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What a test scripts into the stand-in agent: its settings and the faults it plays, read from
// a JSON file (see kUsage for the members).
namespace agent {

// One scripted fault, for the requests numbered first..last among those the rule matches.
struct FaultRule {
    std::string method;  // empty: every method
    std::string path;    // exact, or a prefix when it ends in '*'
    uint64_t first = 1, last = UINT64_MAX;
    uint64_t delayMs = 0;
    int status = 0;      // 0: the handler's own status
    bool drop = false;   // close without a reply
    bool hasBody = false;
    std::string body;    // sent as it stands instead of the handler's body
    uint32_t error = 0;  // an error reply {"error": N, ...} with HTTP 200
    std::map<std::string, std::string> errorDetails;
    std::string errorMessage;

    bool Matches(std::string_view method, std::string_view path) const;
};

struct KnownProduct {
    std::string installDir;
    std::string version;
};

struct Scenario {
    int port = 1119;
    std::string requestLog;
    uint64_t idleExitSeconds = 600;
    bool exitOnGoodbye = false;
    bool selfUpdate = false;
    bool requirePid = true;
    uint64_t tokenRotatesEvery = 0;
    std::string installBase;  // empty: <machine root>/Program Files
    bool installForm = true;
    uint32_t progressSteps = 3;
    uint64_t progressStepMs = 0;  // the least time a progress state holds; 0: one poll
    uint32_t registerPendingPolls = 1;
    bool listClient = false;
    bool gamesessionConflict = false;
    std::vector<std::string> languages;
    std::map<std::string, KnownProduct> products;
    uint32_t impedimentError = 0;
    uint32_t impedimentFromPoll = 0;
    uint32_t impedimentPolls = 0;
    std::vector<FaultRule> faults;
};

// Reads a scenario text; false with a message naming the member that is wrong.
bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error);

}  // namespace agent
