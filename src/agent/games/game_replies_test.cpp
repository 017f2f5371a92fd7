/*
 * Runs the readers and the answer merge on small JSON texts and compares the whole result. The
 * list tests mix good entries with malformed ones, to pin down which are dropped and that order is
 * kept. The answer test is a table of one document and its expected bits per row, followed by a
 * check of the stored values themselves.
 */
#include "agent/games/game_replies.h"

#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace {

json::Object Parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(text, object);
    return object;
}

TEST(GameReplies, TheGamesListSkipsTheClientAndMembersWithoutALink) {
    // "client" has a valid link, so only its name keeps it out; "zhx" has no link and "odd" is not
    // an object. The link of "halvane" differs from its uid, which shows that the path is taken
    // from the reply and not built from the name.
    Agent::GameLinkList games = Agent::ReadGamesList(
        Parse(R"({"kvcn": {"link": "/game/kvcn"}, "client": {"link": "/game/client"},)"
              R"( "halvane": {"link": "/game/hlv"}, "zhx": {"path": "/x"}, "odd": "text"})"));
    Agent::GameLinkList expected = {{"kvcn", "/game/kvcn"}, {"halvane", "/game/hlv"}};
    EXPECT_EQ(games, expected);
}

TEST(GameReplies, OperationsAreReadFromObjectsWhoseFirstMemberIsAText) {
    // The old entry must be gone after a successful read, which shows that the list is replaced
    // and not added to.
    Agent::AgentOperationList list = {{"old", "/x"}};
    // {"version": 3} fails because its first member is a number, 7 is no object and {} has no
    // first member. The second member "x" of the last element is ignored.
    EXPECT_TRUE(Agent::ReadGameOperations(
        Parse(R"({"operations": [{"install": "/install/kvcn/1"}, {"version": 3}, 7, {}, )"
              R"({"gamesession": "/gamesession/kvcn/2", "x": "y"}]})"),
        "operations", list));
    Agent::AgentOperationList expected = {{"install", "/install/kvcn/1"},
                                          {"gamesession", "/gamesession/kvcn/2"}};
    EXPECT_EQ(list, expected);

    // Not an array: the list stays as it is.
    EXPECT_FALSE(Agent::ReadGameOperations(Parse(R"({"operations": {"install": "/i"}})"),
                                           "operations", list));
    EXPECT_FALSE(Agent::ReadGameOperations(Parse("{}"), "operations", list));
    EXPECT_EQ(list, expected);
}

TEST(GameReplies, AnswersChangeOnlyWhenPresentAndDifferent) {
    struct Case {
        const char* document;
        // 1 asks for a resend, 2 means only the stored answers changed, 3 is both.
        uint32_t bits;
    } cases[] = {
        {R"({})", 0},
        {R"({"game_dir": "C:/Games/X"})", 3},
        {R"({"game_dir": "C:/Games/Old"})", 0},
        {R"({"eula": true})", 1},
        {R"({"expansionLevel": 4})", 2},
        {R"({"expansionLevel": 0})", 0},
        {R"({"authentication_key": "K"})", 1},
        {R"({"primary_language": "enUS"})", 3},
        {R"({"add_language": "ENUS"})", 0},
        {R"({"add_language": "koKR"})", 3},
        {R"({"remove_language": "ENUS"})", 3},
        {R"({"remove_language": "frFR"})", 0},
        {R"({"selected_locale": "zhCN"})", 3},
        {R"({"selected_locale_audio": "zhCN"})", 3},
        {R"({"shortcut": "all"})", 0},
        {R"({"shortcut": "none"})", 3},
        {R"({"tome_path": ""})", 3},  // the kind becomes disc
        {R"({"tome_torrent": "magnet"})", 3},
        {R"({"tome_path": "/d", "tome_torrent": "m"})", 3},  // the torrent is not read
        {R"({"finalized": true})", 3},
        {R"({"force_interrupt": true})", 1},
        {R"({"force_interrupt": false})", 0},
        {R"({"expansionLevel": 4, "force_interrupt": true})", 2},
        {R"({"game_dir": 5, "eula": "yes"})", 0},  // wrong kinds are not answers
    };
    for (const Case& c : cases) {
        // Fresh answers for each row, so no row depends on the ones before it. These starting
        // values are what make the rows with "C:/Games/Old", "ENUS" to add and "all" answer 0.
        Agent::LocalRequestInfo answers;
        answers.installFolder = "C:/Games/Old";
        answers.languages = {"enUS"};
        answers.shortcut = "all";
        EXPECT_EQ(Agent::ApplyAnswerDocument(Parse(c.document), answers), c.bits) << c.document;
    }

    Agent::LocalRequestInfo answers;
    // Two entries differ only in case; both must go, not just the first match.
    answers.languages = {"enUS", "zhCN", "enus"};
    Agent::ApplyAnswerDocument(Parse(R"({"remove_language": "EnUs", "tome_path": "/d"})"), answers);
    EXPECT_EQ(answers.languages, std::vector<std::string>{"zhCN"});
    EXPECT_EQ(answers.tomeKind, 1);
    EXPECT_EQ(answers.tomeValue, "/d");
}

}  // namespace
