#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/records/local_request_info.h"
#include "json/elements.h"

namespace Agent {

// (operation type text, status uri) as a game record lists them.
using AgentOperationList = std::vector<std::pair<std::string, std::string>>;
// (uid, resource path) of the agent's games.
using GameLinkList = std::vector<std::pair<std::string, std::string>>;

// When the member is an array: the list is emptied and every element that is an object whose
// first member is a text adds (that member's name, its text). False (the list untouched)
// otherwise.
bool ReadGameOperations(const json::Object& document, std::string_view name,
                        AgentOperationList& out);

// The games of the games-list reply in document order: every member but "client" that is an
// object with a text "link".
GameLinkList ReadGamesList(const json::Object& reply);

// What applying the application's answers did.
enum AnswerChange : uint32_t {
    kAnswersResend = 1,   // the install operation must send the answers again
    kAnswersChanged = 2,  // the stored answers changed
};

// Applies the answers of the document that are present and differ from the stored ones;
// answers the AnswerChange bits.
uint32_t ApplyAnswerDocument(const json::Object& document, LocalRequestInfo& answers);

}  // namespace Agent
