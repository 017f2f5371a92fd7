/*
 * Runs game resources, their policies and their messages against a scripted host, on the test's
 * own thread, and compares the event lines that come out. The fixture is itself the game
 * directory, so a games list message creates its games in the same map the tests look into. Time
 * stands still at a fixed value, so a policy's triggered flag changes through the calls a test
 * makes and not because a period ran out. Where a test asks whether something triggers a policy,
 * it first clears the flag that starting the operation had set.
 */
#include "agent/games/game_resource.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/games/game_messages.h"
#include "agent/messages/run_message.h"
#include "agent/operations/operation_types.h"
#include "json/reader.h"
#include "support/agent_host_fake.h"

namespace {

using Agent::Scoped;
using Agent::Testing::ScriptedHost;

class GameResourceTest : public ::testing::Test, public Agent::GameDirectory {
  protected:
    Scoped<Agent::GameResource> GetGame(const std::string& uid) override {
        // The reference points into the map: a new uid gets an empty slot, and the assignment
        // below fills it. The key is the plain string, so letter case counts here.
        Scoped<Agent::GameResource>& game = games_[uid];
        if (!game) game = new Agent::GameResource(uid, policies_.get(), false);
        return game;
    }

    // One run of the game's record message against the reply.
    std::vector<std::string> Record(Agent::GameResource& game, ScriptedHost::Reply reply) {
        // The message is taken from the game's own policy and run directly, so neither the period
        // nor the trigger decides whether it runs.
        Scoped<Agent::Policy> policy = policies_->FindPolicy(game.Data()->policyKey);
        EXPECT_TRUE(policy);
        host_.events.lines.clear();
        // Added at the end of the script, so a reply the test queued before the call is still in
        // front of this one.
        host_.script.push_back(std::move(reply));
        Agent::RunMessage(host_, *policy->message);
        // The policy keeps its message, and the next Record call for the game runs the same object
        // again.
        policy->message->Reset();
        return host_.events.lines;
    }
    // Clears the policy's trigger as a finished run does.
    Scoped<Agent::Policy> Settle(const Agent::GameKey& key) {
        Scoped<Agent::Policy> policy = policies_->FindPolicy(key);
        policies_->FinishRun(*policy);
        return policy;
    }

    int64_t now_ = 1'000'000'000;
    // The clock reads now_ at each call. games_ is declared after the handler and so destroyed
    // before it, which matters because the games hold a plain pointer to it.
    Scoped<Agent::PolicyHandler> policies_{new Agent::PolicyHandler([this] { return now_; })};
    std::map<std::string, Scoped<Agent::GameResource>> games_;
    ScriptedHost host_;
};

TEST_F(GameResourceTest, TheGamesListNamesAndCreatesEveryGameButTheClient) {
    // This game exists before the list arrives, so the reply has to update one game and create
    // another. Of the four entries, "client" is passed over and "x" has no "link", which leaves
    // two.
    GetGame("kvcn");
    Scoped<Agent::GameListMessage> list(new Agent::GameListMessage(*this));
    host_.script.push_back(
        ScriptedHost::Ok(R"({"kvcn": {"link": "/game/kvcn2"}, "client": {"link": "/game/client"},)"
                         R"( "halvane": {"link": "/game/halvane"}, "x": {"uri": "/x"}})"));
    Agent::RunMessage(host_, *list);
    EXPECT_EQ(list->ReportedUids(), (std::vector<std::string>{"kvcn", "halvane"}));
    EXPECT_EQ(host_.events.lines, std::vector<std::string>{"games 2"});
    EXPECT_EQ(games_.size(), 2u);
    EXPECT_EQ(games_["kvcn"]->Path(), "/game/kvcn2");
    EXPECT_EQ(host_.calls.front(), "send GET /game");
}

TEST_F(GameResourceTest, ANewGameStartsItsVersionCheckAndRecordRefresh) {
    Scoped<Agent::GameResource> game = GetGame("kvcn");
    Scoped<Agent::Operation> version = game->FindOperation(Agent::kOpVersion);
    ASSERT_TRUE(version);
    Scoped<Agent::Policy> check = policies_->FindPolicy(version->GetPolicyKey());
    ASSERT_TRUE(check);
    // 3600000 * 1000 is 3,600,000,000: too large for a signed 32-bit int, but it fits an unsigned
    // one, hence the u suffix.
    EXPECT_EQ(check->period, 3600000u * 1000);
    EXPECT_TRUE(check->triggered);
    Scoped<Agent::Policy> record = policies_->FindPolicy(game->Data()->policyKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->period, 60000u * 1000);
    // Starting an operation the game already holds returns the same object and not a second one.
    EXPECT_EQ(game->StartOperation(Agent::kOpVersion, true), version);

    // With true as the last argument the constructor sets up neither the version check nor the
    // record policy.
    Agent::GameResource quiet("zhx", policies_.get(), true);
    EXPECT_FALSE(quiet.FindOperation(Agent::kOpVersion));
    EXPECT_FALSE(policies_->FindPolicy(quiet.Data()->policyKey));
}

TEST_F(GameResourceTest, RecordRepliesReportWhatChanged) {
    Scoped<Agent::GameResource> game = GetGame("kvcn");
    const std::string record = R"({"playable": false, "update_method": "none"})";
    // The first answer gives "reported" besides "data"; the same record again gives no line at
    // all.
    EXPECT_EQ(Record(*game, ScriptedHost::Ok(record)),
              (std::vector<std::string>{"data kvcn", "reported kvcn"}));
    EXPECT_TRUE(game->Data()->serverData->known);
    EXPECT_TRUE(Record(*game, ScriptedHost::Ok(record)).empty());
    // The "playable" line comes when the value turns from false to true. Turning back to false, as
    // in the next check, gives just "data".
    EXPECT_EQ(Record(*game, ScriptedHost::Ok(R"({"playable": true, "update_method": "none"})")),
              (std::vector<std::string>{"data kvcn", "playable kvcn"}));
    EXPECT_EQ(Record(*game, ScriptedHost::Ok(record)), std::vector<std::string>{"data kvcn"});
    // Gone from the agent.
    EXPECT_EQ(Record(*game, ScriptedHost::Status(404)),
              std::vector<std::string>{"notinstalled kvcn"});
    // The 404 clears known and leaves applied set, and a second 404 then adds no line.
    EXPECT_FALSE(game->Data()->serverData->known);
    EXPECT_TRUE(game->Data()->serverData->applied);
    EXPECT_TRUE(Record(*game, ScriptedHost::Status(404)).empty());

    // A game the agent never knew reports its first 404 once.
    Scoped<Agent::GameResource> other = GetGame("zhx");
    EXPECT_EQ(Record(*other, ScriptedHost::Status(404)), std::vector<std::string>{"reported zhx"});
    EXPECT_TRUE(Record(*other, ScriptedHost::Status(404)).empty());
}

TEST_F(GameResourceTest, TheFirstRecordStartsTheVersionCheckUnlessTheGameHasNoUpdateMethod) {
    for (const char* method : {"patch on demand", "none"}) {
        // Without this the second pass would meet the game of the first, whose first record has
        // already come.
        games_.clear();
        Scoped<Agent::GameResource> game = GetGame("kvcn");
        // A new game's version check starts out triggered, so it is settled first; otherwise the
        // flag would be true for both methods.
        Scoped<Agent::Policy> check =
            Settle(game->FindOperation(Agent::kOpVersion)->GetPolicyKey());
        // For "none" the pieces join to {"update_method": "none"}.
        Record(*game, ScriptedHost::Ok(std::string(R"({"update_method": ")") + method + "\"}"));
        EXPECT_EQ(check->triggered, std::string(method) != "none") << method;
    }
}

TEST_F(GameResourceTest, TheAgentsRunningOperationsAreFollowed) {
    Scoped<Agent::GameResource> game = GetGame("kvcn");
    // Takes the first-record events out of the way, so the lines checked below come from the
    // operations list alone.
    Record(*game, ScriptedHost::Ok(R"({"update_method": "none"})"));
    const std::string reply =
        R"({"update_method": "none", "operations": [{"install": "/install/kvcn/1"}]})";
    EXPECT_EQ(Record(*game, ScriptedHost::Ok(reply)), std::vector<std::string>{"data kvcn"});
    Scoped<Agent::Operation> install = game->FindOperation(Agent::kOpInstall);
    ASSERT_TRUE(install);
    // An operation learned from the reply starts in the adopted phase, with the link as its status
    // path, and its policy is triggered at once.
    EXPECT_EQ(install->phase, Agent::kPhaseAdopted);
    EXPECT_EQ(install->statusPath, "/install/kvcn/1");
    EXPECT_TRUE(policies_->FindPolicy(install->GetPolicyKey())->triggered);
    EXPECT_TRUE(Record(*game, ScriptedHost::Ok(reply)).empty());
    // A list that is no list leaves the operations as they are.
    EXPECT_TRUE(
        Record(*game, ScriptedHost::Ok(R"({"update_method": "none", "operations": 3})")).empty());
    EXPECT_EQ(game->FindOperation(Agent::kOpInstall)->statusPath, "/install/kvcn/1");
}

TEST_F(GameResourceTest, AnswersThatMustReachTheAgentTriggerTheInstall) {
    Scoped<Agent::GameResource> game = GetGame("kvcn");
    // Settled first, so that a later trigger can only come from ApplyParsedData.
    Scoped<Agent::Policy> install =
        Settle(game->StartOperation(Agent::kOpInstall, true)->GetPolicyKey());
    json::Object document;
    json::Reader::Read(R"({"expansionLevel": 3})", document);
    game->ApplyParsedData(document);
    // The expansion level is stored without waking the install, while force_interrupt below does
    // wake it.
    EXPECT_FALSE(install->triggered);
    EXPECT_EQ(game->Data()->requestInfo->expansionLevel, 3);
    json::Reader::Read(R"({"force_interrupt": true})", document);
    game->ApplyParsedData(document);
    EXPECT_TRUE(install->triggered);
}

TEST_F(GameResourceTest, ABadRequestIsSentOnceMore) {
    Scoped<Agent::GameResource> game = GetGame("kvcn");
    // Record queues a second 400 behind this one, so both sends fail: two sends, but a single
    // error line.
    host_.script.push_back(ScriptedHost::Status(400));
    EXPECT_EQ(Record(*game, ScriptedHost::Status(400)),
              std::vector<std::string>{"error agent 2300"});
    EXPECT_EQ(host_.sends, 2);
}

}  // namespace
