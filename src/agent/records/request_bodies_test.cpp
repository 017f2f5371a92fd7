/*
 * Writes request bodies and parses them back, so the checks look at members and values and do not
 * depend on the writer's spacing. The form tests cover member order, omitted answers and quotes
 * inside values; the register test covers the choice between URL and data, the uid, and data that
 * cannot be used.
 */
#include "agent/records/request_bodies.h"

#include <gtest/gtest.h>

#include "json/exception.h"
#include "json/reader.h"

namespace Agent {
namespace {

// The member names of a written body, in order.
std::vector<std::string> Names(const std::string& text) {
    json::Object object;
    json::Reader::Read(text, object);
    std::vector<std::string> names;
    // Relies on iteration following the order of the text, which lets the tests compare order as
    // well as presence.
    for (const auto& member : object) names.push_back(member.name);
    return names;
}

TEST(WriteInstallFormAnswers, MembersInOrderEachOnlyWhenSet) {
    LocalRequestInfo answers;
    answers.installFolder = "/g";
    answers.licenceAccepted = true;
    answers.primaryLanguage = "zhCN";
    // The primary language is listed again in the middle, to show that it moves to the front and
    // appears once.
    answers.languages = {"enUS", "zhCN", "deDE"};
    answers.audioLocale = "zhCN";
    answers.textLocale = "enUS";
    answers.shortcut = "all";
    answers.authenticationKey = "k";
    answers.finalized = true;
    answers.tomeKind = 1;
    answers.tomeValue = "/disc/Installer Tome 1.TVK";
    // Old text in the output would make the body unreadable if the writer appended without
    // clearing.
    std::string out = "old";
    WriteInstallFormAnswers(out, answers);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"game_dir", "eula", "language",
                                                    "selected_locale_audio", "selected_locale",
                                                    "shortcut", "authentication_key",
                                                    "finalized", "tome_path"}));
    json::Object object;
    json::Reader::Read(out, object);
    const json::Array& languages = object["language"].AsArray();
    ASSERT_EQ(languages.Size(), 3u);
    EXPECT_EQ(languages[0].AsString().Value(), "zhCN");
    EXPECT_EQ(languages[1].AsString().Value(), "enUS");
    EXPECT_EQ(languages[2].AsString().Value(), "deDE");
}

TEST(WriteInstallFormAnswers, ByInstallTypeAndWithNothingChosen) {
    // Kinds 2 and -1 stand for values outside the two known ones: no tome member is written, and
    // the body is an empty object. For kind 0 the member appears although tomeValue was never set.
    struct Case {
        int32_t tomeKind;
        std::vector<std::string> names;
    } cases[] = {
        {0, {"tome_torrent"}},
        {1, {"tome_path"}},
        {2, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        LocalRequestInfo answers;
        answers.tomeKind = c.tomeKind;
        // Falsy flags and an empty primary language with others listed write nothing.
        answers.languages = {"enUS"};
        std::string out;
        WriteInstallFormAnswers(out, answers);
        EXPECT_EQ(Names(out), c.names) << c.tomeKind;
    }
}

TEST(WriteInstallFormAnswers, QuotesInValuesStayInsideTheirMember) {
    LocalRequestInfo answers;
    // Kind 2 keeps both tome members out, so the size check below can expect exactly one member.
    answers.tomeKind = 2;
    // Put into the text without escaping, this value would close game_dir early and add a second
    // member, install_dir.
    answers.installFolder = R"(/g", "install_dir": "/evil)";
    std::string out;
    WriteInstallFormAnswers(out, answers);
    json::Object object;
    json::Reader::Read(out, object);
    EXPECT_EQ(object.Size(), 1u);
    EXPECT_EQ(object["game_dir"].AsString().Value(), answers.installFolder);
}

TEST(WriteRegisterRequestBody, UrlDataAndUid) {
    std::string out;
    std::string uid = "halvane";
    // With a URL given the data is not read at all, so "ignored" must not show up.
    WriteRegisterRequestBody(out, "http://x/i", R"({"ignored": 1})", &uid);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"instructions_url", "uid"}));

    // The data brings its own uid, which must be replaced and not doubled.
    WriteRegisterRequestBody(out, "",
                             R"({ "instructions_patch_url": "http://p", "uid": "old" })", &uid);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"instructions_patch_url", "uid"}));
    json::Object object;
    json::Reader::Read(out, object);
    EXPECT_EQ(object["uid"].AsString().Value(), "halvane");

    WriteRegisterRequestBody(out, "", R"({"install_dir": "/g"})", nullptr);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"install_dir"}));

    // The quote inside the value makes the data malformed JSON.
    EXPECT_THROW(WriteRegisterRequestBody(out, "", R"({ "a": "x"y" })", nullptr),
                 json::Exception);
    // This is well-formed JSON, but its top level is an array and not an object.
    EXPECT_THROW(WriteRegisterRequestBody(out, "", "[1]", nullptr), json::Exception);
}

}  // namespace
}  // namespace Agent
