#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Scripted misbehaviour of the loopback download server, chosen per path and request number.
// One rule a line: PATH WHICH ACTION [ARGUMENTS]; see kFaultScriptHelp.
namespace services {

inline constexpr char kFaultScriptHelp[] =
    "Fault rules, one per --fault or per line of a --faults file ('#' starts a comment):\n"
    "  PATH WHICH ACTION [ARGUMENTS]\n"
    "PATH is the request path (\"*\" for every path); WHICH is \"*\", N, N-M or N- over the\n"
    "1-based count of requests for that path. Actions:\n"
    "  delay MS             wait before the response headers\n"
    "  status CODE          answer CODE with a short text body instead of the file\n"
    "  redirect LOCATION    answer 302 with this Location\n"
    "  close-after BYTES    send the full Content-Length, then close after BYTES body bytes\n"
    "  reset-after BYTES    the same, but reset the connection, as a server that dies\n"
    "  stall-after BYTES MS pause MS once BYTES body bytes are out, then go on\n"
    "  ignore-range         answer 200 with the whole file even when a Range is asked\n"
    "  chunked              send the body chunked, without Content-Length\n"
    "  refuse [MS]          drop the connection unanswered and stop listening for MS\n"
    "                       (for good when MS is 0 or missing): new connections are refused\n"
    "  die-after BYTES      the process exits once it has sent BYTES body bytes in all, over\n"
    "                       every connection, as a server that dies in the middle of a body\n";

enum class FaultAction {
    kDelay,
    kStatus,
    kRedirect,
    kCloseAfter,
    kResetAfter,
    kStallAfter,
    kIgnoreRange,
    kChunked,
    kRefuse,
    kDieAfter,
};

struct FaultRule {
    std::string path;    // "*" matches every path
    uint64_t first = 1;  // request numbers first..last, both included
    uint64_t last = UINT64_MAX;
    FaultAction action = FaultAction::kDelay;
    uint64_t bytes = 0;         // close-after, reset-after, stall-after, die-after
    uint64_t milliseconds = 0;  // delay, stall-after, refuse
    int status = 0;
    std::string location;
};

// What the rules say for one request, merged; a later rule of the same kind wins.
struct FaultPlan {
    uint64_t delayMs = 0;
    int status = 0;  // 0: serve the file
    std::string redirect;
    bool closeAfter = false;
    bool resetAfter = false;
    uint64_t cutAt = 0;  // body bytes sent before closing or resetting
    bool stall = false;
    uint64_t stallAt = 0;
    uint64_t stallMs = 0;
    bool ignoreRange = false;
    bool chunked = false;
    bool refuse = false;
    uint64_t refuseMs = 0;
    bool dieAfter = false;
    uint64_t dieAt = 0;  // the server's total of body bytes sent
};

class FaultScript {
  public:
    // Parses one rule; false with a message in *error when it is not understood.
    bool AddRule(std::string_view line, std::string* error);
    // Every non-empty, non-comment line of the text; the message names the line number.
    bool AddRules(std::string_view text, std::string* error);

    FaultPlan PlanFor(std::string_view path, uint64_t number) const;

    const std::vector<FaultRule>& rules() const { return rules_; }

  private:
    std::vector<FaultRule> rules_;
};

}  // namespace services
