/*
 * Builds each request body as a JSON object in memory, then empties the output and writes the
 * object into it. Members are added in the order in which they are to appear in the text.
 */
#include "agent/records/request_bodies.h"

#include "json/reader.h"
#include "json/writer.h"

namespace Agent {
namespace {

void SetText(json::Object& object, const char* name, const std::string& value) {
    if (!value.empty()) object[name] = json::String(value);
}

}  // namespace

void WriteInstallFormAnswers(std::string& out, const LocalRequestInfo& answers) {
    json::Object object;
    SetText(object, "game_dir", answers.installFolder);
    if (answers.licenceAccepted) object["eula"] = json::Boolean(true);
    // The primary language goes first and is not repeated: "zhCN" with {"enUS", "zhCN", "deDE"}
    // gives zhCN, enUS, deDE. Without a primary language the other languages are not written
    // either.
    if (!answers.primaryLanguage.empty()) {
        json::Array languages;
        languages.PushBack(json::String(answers.primaryLanguage));
        for (const std::string& language : answers.languages)
            if (language != answers.primaryLanguage) languages.PushBack(json::String(language));
        object["language"] = languages;
    }
    SetText(object, "selected_locale_audio", answers.audioLocale);
    SetText(object, "selected_locale", answers.textLocale);
    SetText(object, "shortcut", answers.shortcut);
    SetText(object, "authentication_key", answers.authenticationKey);
    if (answers.finalized) object["finalized"] = json::Boolean(true);
    // Written even when tomeValue is empty, unlike the text members above. A kind other than 0 or
    // 1 writes neither member.
    if (answers.tomeKind == 1) object["tome_path"] = json::String(answers.tomeValue);
    if (answers.tomeKind == 0) object["tome_torrent"] = json::String(answers.tomeValue);
    out.clear();
    json::Writer(out).WriteObject(object);
}

void WriteRegisterRequestBody(std::string& out, std::string_view instructionsUrl,
                              std::string_view instructionsData, const std::string* uid) {
    json::Object object;
    if (!instructionsUrl.empty()) {
        object["instructions_url"] = json::String(std::string(instructionsUrl));
    } else {
        json::Reader::Read(instructionsData, object);
    }
    // Set after the data is read, so that the given uid wins over one in the data.
    if (uid) object["uid"] = json::String(*uid);
    out.clear();
    json::Writer(out).WriteObject(object);
}

}  // namespace Agent
