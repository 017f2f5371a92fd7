#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the stand-in patch service answers: per product code the newest setup and agent builds
// with their manifest URLs and the region, and scripted misbehaviour per request number.
namespace services {

inline constexpr char kPatchConfigHelp[] =
    "The --config file is JSON:\n"
    "  {\"products\": {\"KVSR\": {\"setup_build\": 2500, \"setup_manifest\": \"http://...\",\n"
    "                           \"agent_build\": 3100, \"agent_manifest\": \"http://...\",\n"
    "                           \"region\": \"CN\"}},\n"
    "   \"requests\": [{\"numbers\": \"1-3\", \"status\": 500}, {\"numbers\": \"4\", \"drop\": true}]}\n"
    "A request names its product in the record whose program is not \"Agnt\"; the \"Agnt\"\n"
    "records are answered from that product. Each request step applies to the 1-based numbers\n"
    "of the POSTs the service got (\"*\", N, N-M or N-) and may hold \"delay_ms\" (wait before\n"
    "answering), \"status\" (answer this status; 200 keeps the reply), \"body\" (send this text\n"
    "instead of the reply) and \"drop\" (close the connection without an answer). Later steps\n"
    "win for the same key.\n";

struct PatchProduct {
    int64_t setupBuild = 0;
    std::string setupManifest;
    int64_t agentBuild = 0;
    std::string agentManifest;
    std::string region;
};

struct PatchStep {
    uint64_t first = 1;
    uint64_t last = UINT64_MAX;
    uint64_t delayMs = 0;
    int status = 0;  // 0: not set
    bool hasBody = false;
    std::string body;
    bool drop = false;
};

struct PatchConfig {
    std::map<std::string, PatchProduct> products;
    std::vector<PatchStep> steps;
};

// The answer to one request, merged from the steps that apply to its number.
struct PatchPlan {
    uint64_t delayMs = 0;
    int status = 200;
    bool hasBody = false;
    std::string body;
    bool drop = false;
};

bool ParsePatchConfig(std::string_view text, PatchConfig* config, std::string* error);
PatchPlan PlanForRequest(const PatchConfig& config, uint64_t number);

// (program, component) of each record of a version query; false when the body is not one.
using PatchRecords = std::vector<std::pair<std::string, std::string>>;
bool ParsePatchRequest(std::string_view body, PatchRecords* records);

// The reply document: one record element per asked record the configuration knows.
std::string BuildPatchReply(const PatchConfig& config, const PatchRecords& records);

}  // namespace services
