#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/transport/agent_request.h"
#include "json/elements.h"

// Small routines on the agent's replies that the request engine shares.
namespace Agent {

// A parsed reply and its member names in document order.
struct ParsedData {
    json::Object document;
    std::vector<std::string> names;
};

void ResetAgentResponseDocument(ParsedData& data);
// Parses a non-empty body (its top level must be an object) into data; an empty body gives
// an empty document. False for a body that is not such JSON.
bool ParseAgentResponseDocument(const AgentResponse& response, ParsedData& data);

// The "link" text of the object member name.
bool GetJsonLink(const json::Object& object, std::string_view name, std::string& out);
// Sets (adding when absent) the boolean member, keeping the name list in step.
void SetJsonBoolMember(ParsedData& data, std::string_view name, bool value);
// The first member's name and text, when it is a text.
bool GetFirstJsonMember(const json::Object& object, std::pair<std::string, std::string>& out);

// "halvane" exactly.
bool IsLauncherUid(std::string_view uid);
// "halvane" or "client", in any letter case: uids that get no per-game events.
bool IsUnreportedUid(std::string_view uid);

}  // namespace Agent
