/*
 * Reads the agent's list and record replies into plain pairs, and merges the application's answer
 * documents into the stored answers. The readers pass over members of the wrong shape instead of
 * failing the whole reply. The merge goes through small helpers that store a value only when it is
 * present and different, and hand back bits telling the caller whether the install must send the
 * answers again.
 */
#include "agent/games/game_replies.h"

#include <algorithm>

#include "agent/connection/reply_helpers.h"
#include "core/string/compare.h"
#include "json/getters.h"

namespace Agent {

namespace {

// 1 | 2 = 3: the stored answers changed and the agent has to hear of it.
constexpr uint32_t kBoth = kAnswersResend | kAnswersChanged;

bool SameNoCase(const std::string& a, const std::string& b) {
    return Zelvarn::String::EqualNoCase(a.c_str(), b.c_str());
}

// Stores the text member when present and different; answers the bits to add.
uint32_t TakeText(const json::Object& document, const char* name, std::string& field,
                  uint32_t bits) {
    // Read into a local first, so a missing member or one of the wrong kind leaves the field as it
    // was. An empty text is still an answer and can clear the field.
    std::string value;
    if (!json::GetJsonString(document, name, value) || value == field) return 0;
    field = std::move(value);
    return bits;
}

uint32_t TakeBool(const json::Object& document, const char* name, bool& field, uint32_t bits) {
    bool value = false;
    if (!json::GetJsonBool(document, name, value) || value == field) return 0;
    field = value;
    return bits;
}

// Value and kind are compared apart: with "/d" stored as kind 0, a tome_path of "/d" changes only
// the kind and still gives 3.
uint32_t TakeTome(const std::string& value, int32_t kind, LocalRequestInfo& answers) {
    uint32_t bits = 0;
    if (value != answers.tomeValue) {
        answers.tomeValue = value;
        bits |= kBoth;
    }
    if (answers.tomeKind != kind) {
        answers.tomeKind = kind;
        bits |= kBoth;
    }
    return bits;
}

}  // namespace

bool ReadGameOperations(const json::Object& document, std::string_view name,
                        AgentOperationList& out) {
    auto it = document.Find(name);
    if (it == document.end() || !json::IsJsonArray(it->element)) return false;
    out.clear();
    for (const json::UnknownElement& element : it->element.AsArray()) {
        // An odd element is skipped rather than ending the read, so the operations after it are
        // still found.
        if (!json::IsJsonObject(element)) continue;
        std::pair<std::string, std::string> first;
        if (GetFirstJsonMember(element.AsObject(), first)) out.push_back(std::move(first));
    }
    return true;
}

GameLinkList ReadGamesList(const json::Object& reply) {
    GameLinkList games;
    for (const json::Object::Member& member : reply) {
        // The reply can give "client" a link too; without this test GameListMessage would look up
        // a game of that name.
        if (member.name == "client") continue;
        std::string link;
        if (GetJsonLink(reply, member.name, link)) games.emplace_back(member.name, link);
    }
    return games;
}

uint32_t ApplyAnswerDocument(const json::Object& document, LocalRequestInfo& answers) {
    uint32_t bits = 0;
    bits |= TakeText(document, "game_dir", answers.installFolder, kBoth);
    bits |= TakeBool(document, "eula", answers.licenceAccepted, kAnswersResend);
    uint32_t level = 0;
    if (json::GetJsonUnsigned(document, "expansionLevel", level) &&
        static_cast<int32_t>(level) != answers.expansionLevel) {
        // The level sets only kAnswersChanged, so ApplyParsedData stores it without triggering the
        // install.
        answers.expansionLevel = static_cast<int32_t>(level);
        bits |= kAnswersChanged;
    }
    bits |= TakeText(document, "authentication_key", answers.authenticationKey, kAnswersResend);
    bits |= TakeText(document, "primary_language", answers.primaryLanguage, kBoth);

    std::string language;
    std::vector<std::string>& languages = answers.languages;
    // Captures language by reference and so compares with whatever was read last, which lets the
    // add and the remove below share it. A document that adds and removes the same new language
    // pushes it, then erases it, and still answers 3.
    auto same = [&](const std::string& known) { return SameNoCase(known, language); };
    if (json::GetJsonString(document, "add_language", language) &&
        std::none_of(languages.begin(), languages.end(), same)) {
        languages.push_back(language);
        bits |= kBoth;
    }
    if (json::GetJsonString(document, "remove_language", language) &&
        std::any_of(languages.begin(), languages.end(), same)) {
        languages.erase(std::remove_if(languages.begin(), languages.end(), same), languages.end());
        bits |= kBoth;
    }

    bits |= TakeText(document, "selected_locale", answers.textLocale, kBoth);
    bits |= TakeText(document, "selected_locale_audio", answers.audioLocale, kBoth);
    bits |= TakeText(document, "shortcut", answers.shortcut, kBoth);

    std::string tome;
    // tome_path wins when both members are texts; tome_torrent is read only when tome_path is
    // missing or not a text.
    if (json::GetJsonString(document, "tome_path", tome))
        bits |= TakeTome(tome, 1, answers);
    else if (json::GetJsonString(document, "tome_torrent", tome))
        bits |= TakeTome(tome, 0, answers);

    bits |= TakeBool(document, "finalized", answers.finalized, kBoth);

    // Stores nothing and only asks for a resend. It has to come last, because it counts only when
    // no answer above changed: with a new expansionLevel the result stays 2.
    bool interrupt = false;
    if (bits == 0 && json::GetJsonBool(document, "force_interrupt", interrupt) && interrupt)
        bits |= kAnswersResend;
    return bits;
}

}  // namespace Agent
