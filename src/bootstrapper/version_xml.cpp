/*
 * Turns the reply body into map entries in one pass of expat. Its handlers share a ParseState
 * through expat's user data: at an element's start a request still waiting is matched and its map
 * entry made current, text is appended to the current entry, and at the element's end that entry
 * is let go.
 */
#include "bootstrapper/version_xml.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <list>
#include <memory>
#include <string>

namespace Bootstrapper {

namespace {

struct ParseState {
    VersionReplyMap* replies = nullptr;
    // A matched request leaves this list, so a second record with the same names finds nothing and
    // the first value stays.
    std::list<VersionRecord> unanswered;
    bool haveProgram = false;
    std::string program;
    // Null unless a request has matched, so text elsewhere is dropped.
    VersionReply* current = nullptr;
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ParseState*>(data);
    if (std::strcmp(name, "record") != 0) return;
    for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) {
        if (std::strcmp(a[0], "program") == 0) {
            state->program = a[1];
            state->haveProgram = true;
        } else if (std::strcmp(a[0], "component") == 0 && state->haveProgram) {
            std::string component = a[1];
            for (auto it = state->unanswered.begin(); it != state->unanswered.end(); ++it) {
                if (it->program.ToString() != state->program ||
                    it->component.ToString() != component)
                    continue;
                // The key is copied from the list node, so this has to come before the erase.
                VersionReply& reply = (*state->replies)[*it];
                // An entry kept from an earlier call would otherwise have the new text appended to
                // its old value.
                reply = VersionReply{};
                state->current = &reply;
                state->unanswered.erase(it);
                break;
            }
        }
    }
}

void OnEnd(void* data, const XML_Char* name) {
    auto* state = static_cast<ParseState*>(data);
    if (std::strcmp(name, "record") != 0) return;
    state->haveProgram = false;
    state->program.clear();
    state->current = nullptr;
}

// The parser hands the text over in pieces (at line ends, entities and buffer ends), so the
// pieces of one record are joined; a piece that starts a new line is layout, not value.
void OnText(void* data, const XML_Char* text, int length) {
    auto* state = static_cast<ParseState*>(data);
    if (!state->current || length <= 0) return;
    if (text[0] == '\r' || text[0] == '\n') return;
    state->current->value.append(text, static_cast<size_t>(length));
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

bool ParseVersionXml(std::string_view body, const std::vector<VersionRecord>& requests,
                     VersionReplyMap* replies) {
    // expat takes the length as an int.
    if (body.size() > static_cast<size_t>(INT_MAX)) return false;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreate(nullptr));
    if (!parser) return false;
    ParseState state;
    state.replies = replies;
    state.unanswered.assign(requests.begin(), requests.end());
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    // The 1 marks the buffer as the last one, so a document cut short is an error and not a wait
    // for more.
    return XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), 1) ==
           XML_STATUS_OK;
}

}  // namespace Bootstrapper
