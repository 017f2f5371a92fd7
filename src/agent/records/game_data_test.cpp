/*
 * Checks how game records are read from JSON, compared and applied, how policy keys are formed and
 * how a session takes its members. Most record tests start from one full sample and then feed
 * small objects that change, repeat or mistype single members. They look at the returned answer as
 * well as the fields, because parsing and updating differ in both.
 */
#include "agent/records/game_data.h"

#include <gtest/gtest.h>

#include "agent/records/game_session.h"
#include "core/hash/fnv.h"
#include "support/json_object_support.h"

namespace Agent {
namespace {

using zvtest::ParseJsonObject;

// Holds all sixteen keys the record reader knows. A key added there belongs here as well, or the
// tests built on this sample will not cover it.
constexpr const char* kFullRecord = R"({
    "install_dir": "/games/Halvane", "local_version": "1.0.0.1", "current_version": "1.0.0.2",
    "selected_locale": "zhCN", "supports_multibox": true, "display_locales": ["zhCN", "enUS"],
    "installed_locales": ["zhCN"], "playable": true, "needs_rebase": true,
    "last_played": 1700000000, "background_download_available": true,
    "background_download_complete": true, "update_progress": 0.5, "download_complete": true,
    "patch_application_complete": true, "update_method": "client update"})";

TEST(GameData, ParseGameRecordReadsEveryKey) {
    ServerData record;
    EXPECT_TRUE(GameData::ParseGameRecord(record, ParseJsonObject(kFullRecord)));
    EXPECT_EQ(record.installFolder, "/games/Halvane");
    EXPECT_EQ(record.localVersion, "1.0.0.1");
    EXPECT_EQ(record.currentVersion, "1.0.0.2");
    EXPECT_EQ(record.selectedLocale, "zhCN");
    EXPECT_TRUE(record.supportsMultibox);
    EXPECT_EQ(record.displayLocales, (std::vector<std::string>{"zhCN", "enUS"}));
    EXPECT_EQ(record.installedLocales, (std::vector<std::string>{"zhCN"}));
    EXPECT_TRUE(record.playable);
    EXPECT_TRUE(record.needsRebase);
    EXPECT_EQ(record.lastPlayed, 1700000000);
    EXPECT_TRUE(record.backgroundDownloadAvailable);
    EXPECT_TRUE(record.backgroundDownloadComplete);
    // 0.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(record.updateProgress, 0.5);
    EXPECT_TRUE(record.downloadComplete);
    EXPECT_TRUE(record.patchApplicationComplete);
    EXPECT_EQ(record.updateMethod, kUpdateClientUpdate);
    // No JSON key fills known, so parsing leaves it at its default.
    EXPECT_FALSE(record.known);
}

TEST(GameData, MistypedMembersLeaveTheirFields) {
    ServerData record;
    GameData::ParseGameRecord(record, ParseJsonObject(
        R"({"local_version": 2, "playable": "yes", "display_locales": [1], "last_played": "x"})"));
    // This is the field's default, which the number 2 in place of a text did not overwrite.
    EXPECT_EQ(record.localVersion, "0.0.0.0");
    EXPECT_FALSE(record.playable);
    EXPECT_TRUE(record.displayLocales.empty());
    EXPECT_EQ(record.lastPlayed, 0);
}

TEST(GameData, UnknownUpdateMethodTextOnParseAndOnUpdate) {
    ServerData record;
    // A method set beforehand is what tells the two paths apart: parsing keeps it, updating clears
    // it.
    record.updateMethod = kUpdatePatchOnDemand;
    GameData::ParseGameRecord(record, ParseJsonObject(R"({"update_method": "sometimes"})"));
    EXPECT_EQ(record.updateMethod, kUpdatePatchOnDemand);
    EXPECT_TRUE(GameData::UpdateFromResponse(ParseJsonObject(R"({"update_method": "sometimes"})"), record));
    EXPECT_EQ(record.updateMethod, kUpdateNone);
    // The method is already none, so the same unknown text is no change the second time.
    EXPECT_FALSE(GameData::UpdateFromResponse(ParseJsonObject(R"({"update_method": "sometimes"})"), record));
    EXPECT_TRUE(GameData::UpdateFromResponse(ParseJsonObject(R"({"update_method": "patch on demand"})"),
                                             record));
    EXPECT_EQ(record.updateMethod, kUpdatePatchOnDemand);
}

TEST(GameData, UpdateFromResponseReportsOnlyChanges) {
    ServerData record;
    EXPECT_TRUE(GameData::UpdateFromResponse(ParseJsonObject(kFullRecord), record));
    // The record already holds all these values, so a second pass has nothing to report.
    EXPECT_FALSE(GameData::UpdateFromResponse(ParseJsonObject(kFullRecord), record));
    struct Case {
        const char* text;
        bool changed;
    } cases[] = {
        {R"({"display_locales": ["zhCN", "enUS"]})", false},
        {R"({"display_locales": ["zhCN"]})", true},
        {R"({"display_locales": ["enUS", "zhCN"]})", true},
        {R"({"update_progress": 0.75})", true},
        {R"({"last_played": 1})", true},
        {R"({"playable": false})", true},
        {R"({"install_dir": 3})", false},
    };
    // Each case is set against the full record: the same list again is no change, a shorter or
    // reordered one is, and a number for "install_dir" is passed over.
    for (const Case& c : cases) {
        // A new copy for each case keeps one case's change from reaching the next.
        ServerData copy;
        GameData::ParseGameRecord(copy, ParseJsonObject(kFullRecord));
        EXPECT_EQ(GameData::UpdateFromResponse(ParseJsonObject(c.text), copy), c.changed) << c.text;
    }
}

TEST(GameData, EqualsIgnoresOnlyTheAppliedFlag) {
    ServerData a, b;
    GameData::ParseGameRecord(a, ParseJsonObject(kFullRecord));
    GameData::ParseGameRecord(b, ParseJsonObject(kFullRecord));
    b.applied = true;
    EXPECT_TRUE(GameData::Equals(a, b));
    // known and value are set by hand because no JSON key reaches them. Each is put back before
    // the next is changed, so that only one difference is tested at a time.
    b.known = true;
    EXPECT_FALSE(GameData::Equals(a, b));
    b.known = false;
    b.value = 1;
    EXPECT_FALSE(GameData::Equals(a, b));
    b.value = 0;
    b.installedLocales.push_back("enUS");
    EXPECT_FALSE(GameData::Equals(a, b));
}

TEST(GameData, ApplyServerDataReplacesOnlyADifferentRecordAndMarksItApplied) {
    GameData game("halvane");
    // Kept only to compare identity; the game owns the record, so this pointer must not be
    // followed once the record has been replaced below.
    ServerData* original = game.serverData.get();
    Scoped<ServerData> same(new ServerData);
    // A default record equals the one the game was built with, so the game keeps its own object
    // and marks that one.
    EXPECT_FALSE(GameData::ApplyServerData(same.get(), game));
    EXPECT_EQ(game.serverData.get(), original);
    EXPECT_TRUE(original->applied);

    Scoped<ServerData> other(new ServerData);
    other->known = true;
    EXPECT_TRUE(GameData::ApplyServerData(other.get(), game));
    EXPECT_EQ(game.serverData.get(), other.get());
    EXPECT_TRUE(other->applied);
    // The two owners are the local other and the game's serverData.
    EXPECT_EQ(other->GetRefCount(), 2);
}

TEST(GameData, PolicyKeyIsTheCaseFreeHashOfItsText) {
    GameKey key = GameData::GetPolicyKey("halvane");
    EXPECT_EQ(key.text, "game data halvane");
    const char upper[] = "GAME DATA HALVANE";
    // The size is reduced by one to keep the terminating null out of the hash. Matching the plain
    // hash of the upper-case text pins down that the case-free hash folds letters to upper case.
    EXPECT_EQ(key.hash, static_cast<int64_t>(Zelvarn::Fnv1a64(upper, sizeof upper - 1)));
    EXPECT_TRUE(key == GameData::GetPolicyKey("HalVane"));
    EXPECT_EQ(GameData("x").policyKey.text, "game data x");
    // The uid does not fit whole: the 1028-byte buffer keeps 1027 characters and the terminator.
    EXPECT_EQ(GameData::GetPolicyKey(std::string(2000, 'u')).text.size(), 1027u);
}

TEST(GameSession, NeedsAPidAndAppendsOneArgumentText) {
    GameSession session;
    // Without a pid the update ends before the path is read, so the session stays as it was.
    EXPECT_FALSE(GameSession::Update(ParseJsonObject(R"({"launch_path": "/x"})"), session));
    EXPECT_EQ(session.launchPath, "");
    EXPECT_TRUE(GameSession::Update(
        ParseJsonObject(R"({"pid": 321, "launch_path": "/g/Halvane", "launch_arguments": "--a --b"})"),
        session));
    // With only a pid given, the path is kept, but an empty text still joins the arguments, so the
    // list grows by one with each successful update.
    EXPECT_TRUE(GameSession::Update(ParseJsonObject(R"({"pid": 322})"), session));
    EXPECT_EQ(session.pid, 322u);
    EXPECT_EQ(session.launchPath, "/g/Halvane");
    EXPECT_EQ(session.launchArguments, (std::vector<std::string>{"--a --b", ""}));
}

}  // namespace
}  // namespace Agent
