/*
 * Parses agent replies into a document with a list of its member names, and answers small
 * questions about members and uids. ParseAgentResponseDocument fills both halves of ParsedData
 * afresh, and SetJsonBoolMember changes them together, so the list keeps matching the document.
 */
#include "agent/connection/reply_helpers.h"

#include <algorithm>

#include "core/string/compare.h"
#include "json/exception.h"
#include "json/getters.h"
#include "json/reader.h"

namespace Agent {

void ResetAgentResponseDocument(ParsedData& data) {
    data.document = json::Object();
    data.names.clear();
}

bool ParseAgentResponseDocument(const AgentResponse& response, ParsedData& data) {
    ResetAgentResponseDocument(data);
    if (response.body.empty()) return true;
    try {
        json::Reader::Read(response.body, data.document);
    } catch (const json::Exception&) {
        // Whatever was stored before the exception is dropped, so a failed parse leaves both
        // halves empty.
        ResetAgentResponseDocument(data);
        return false;
    }
    for (const json::Object::Member& member : data.document) data.names.push_back(member.name);
    return true;
}

bool GetJsonLink(const json::Object& object, std::string_view name, std::string& out) {
    auto it = object.Find(name);
    // A member that is absent or is not an object ends here, before out is touched.
    if (it == object.end() || !json::IsJsonObject(it->element)) return false;
    return json::GetJsonString(it->element.AsObject(), "link", out);
}

void SetJsonBoolMember(ParsedData& data, std::string_view name, bool value) {
    // Setting a name again replaces its value without listing the name twice.
    if (std::find(data.names.begin(), data.names.end(), name) == data.names.end())
        data.names.emplace_back(name);
    data.document[name] = json::Boolean(value);
}

bool GetFirstJsonMember(const json::Object& object, std::pair<std::string, std::string>& out) {
    if (object.Empty()) return false;
    const json::Object::Member& first = *object.begin();
    // Later members are not tried: {"n": 1, "install": "/i"} gives false because "n" comes first.
    if (!json::IsJsonString(first.element)) return false;
    out = {first.name, first.element.AsString().Value()};
    return true;
}

bool IsLauncherUid(std::string_view uid) {
    return uid == "halvane";
}

bool IsUnreportedUid(std::string_view uid) {
    std::string text(uid);
    return Zelvarn::String::EqualNoCase(text.c_str(), "halvane") ||
           Zelvarn::String::EqualNoCase(text.c_str(), "client");
}

}  // namespace Agent
