/*
 * Runs single operations of the game "wow" against scripted replies, without an agent process.
 * Each test puts an operation on a policy through Fixture::Adopt and then advances it with Step,
 * which performs one run and compares the requests and events of that run in full. The operation
 * keeps its phase, response path and remembered errors from one Step to the next, so the steps of
 * a test build on each other and cannot be reordered. Follow-up work shows in the policies: a
 * changed period, or a triggered flag on the operation's own policy or on the two beside it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/operations/backfill_operation.h"
#include "agent/operations/execute_operation.h"
#include "agent/operations/register_operation.h"
#include "agent/operations/uninstall_operation.h"
#include "agent/operations/version_operation.h"
#include "json/reader.h"
#include "support/agent_operation_driver.h"

namespace Agent {
namespace {

using Lines = std::vector<std::string>;
using Testing::OperationDriver;
using Testing::ScriptedHost;

// Requests are compared as text, so the tabs, line breaks and spaces around the colon must match
// the JSON writer's layout exactly.
const std::string kUidBody = "{\n\t\"uid\" : \"wow\"\n}";

// One operation of "wow" on its policy, with the game-record and games-list policies beside
// it so their triggers show.
struct Fixture {
    explicit Fixture(bool known = true) : d("wow") {
        d.game.Data()->serverData->known = known;
        d.game.Data()->serverData->updateMethod = kUpdateClientUpdate;
        record = new Policy(60000, nullptr, d.now);
        games = new Policy(300000, nullptr, d.now);
        d.game.Policies()->AddPolicy(GameKey("game data wow"), record);
        d.game.Policies()->AddPolicy(GameKey("games list policy"), games);
        // Cleared after the policies are added, so that a flag found set later comes from the
        // operation under test.
        record->triggered = games->triggered = false;
    }
    // Ownership passes to the driver; the returned pointer is borrowed, keeps the concrete type
    // for the checks and must not outlive the fixture.
    template <class T>
    T* Adopt(T* op, int64_t periodMs = -1) {
        d.Adopt(Scoped<Operation>(op), periodMs);
        return op;
    }
    // One run with exactly these replies on offer. Passing a reply together with empty calls is
    // deliberate: it shows that the operation chose not to send, though an answer was waiting.
    void Step(std::vector<ScriptedHost::Reply> replies, Lines calls, Lines events) {
        d.host.script.assign(replies.begin(), replies.end());
        d.Run();
        EXPECT_EQ(d.TakeCalls(), calls);
        EXPECT_EQ(d.TakeEvents(), events);
        // Replies that were not used are dropped, so they cannot answer a request of the next
        // step.
        d.host.script.clear();
    }
    OperationDriver d;
    Scoped<Policy> record;
    Scoped<Policy> games;
};

TEST(VersionOperationTest, PostThenPollUntilTheAnswer) {
    Fixture f;
    f.d.game.Data()->serverData->currentVersion = "3.0";
    // The 3600000 ms given here is the resting period. It gives way to 200 ms while the answer is
    // polled and is back once the operation is idle.
    auto* op = f.Adopt(new VersionOperation("wow", f.d.game.Data(), kPhaseNew), 3600000);
    f.Step({ScriptedHost::Ok(R"({"response_uri": "/version/wow/1"})")},
           {"send POST /version " + kUidBody}, {});
    EXPECT_EQ(f.d.PeriodMs(), 200u);
    f.Step({ScriptedHost::Ok(R"({"state": 1003, "playable": false})")},
           {"send GET /version/wow/1"}, {});
    EXPECT_EQ(op->phase, kPhasePolling);
    // 1004 ends the polling where 1003 did not. The event carries 3.0, the currentVersion set
    // above, and not the local_version 2.0 of the reply.
    f.Step({ScriptedHost::Ok(R"({"state": 1004, "playable": false, "local_version": "2.0"})")},
           {"send GET /version/wow/1"}, {"data wow", "playableversion wow 3.0"});
    EXPECT_TRUE(f.record->triggered);
    EXPECT_EQ(op->phase, kPhaseIdle);
    EXPECT_EQ(f.d.PeriodMs(), 3600000u);
    // The next due time starts over with a POST.
    f.Step({ScriptedHost::Ok("{}")}, {"send POST /version " + kUidBody}, {});
}

TEST(VersionOperationTest, NothingIsSentWithoutAnUpdateMethodOrAnUnknownGame) {
    // Each round breaks one condition only: first an unknown game that has an update method, then
    // a known game with kUpdateNone.
    for (bool known : {false, true}) {
        Fixture f(known);
        if (known) f.d.game.Data()->serverData->updateMethod = kUpdateNone;
        f.Adopt(new VersionOperation("wow", f.d.game.Data(), kPhaseNew));
        f.Step({ScriptedHost::Ok("{}")}, {}, {});
    }
}

TEST(VersionOperationTest, ErrorTwoFourTwoSixIsSilent) {
    struct Case {
        const char* body;
        Lines events;
    } cases[] = {{R"({"error": 2426})", {}}, {R"({"error": 2427})", {"error wow 2427"}}};
    // Both errors end in the idle phase; they differ only in whether an event is recorded.
    for (const Case& c : cases) {
        Fixture f;
        auto* op = f.Adopt(new VersionOperation("wow", f.d.game.Data(), kPhaseNew), 200);
        f.Step({ScriptedHost::Ok(c.body)}, {"send POST /version " + kUidBody}, c.events);
        EXPECT_EQ(op->phase, kPhaseIdle);
    }
}

Scoped<GameSession> Session(std::vector<std::string> arguments) {
    Scoped<GameSession> session(new GameSession);
    session->launchArguments = std::move(arguments);
    return session;
}

TEST(ExecuteOperationTest, LaunchQueueSendsOnePostPerCycle) {
    Fixture f;
    auto* op = f.Adopt(new ExecuteOperation("wow", kPhaseNew));
    f.Step({}, {}, {});  // nothing pending: nothing sent
    op->AddPending(Session({"--a", "x\"y"}));
    op->AddPending(Session({}));
    op->Refresh();
    f.Step({ScriptedHost::Ok(R"({"response_uri": "/gamesession/wow"})")},
           {"send POST /gamesession {\n\t\"uid\" : \"wow\",\n\t\"launch_arguments\" : [\n\t\t\"--a\",\n"
            "\t\t\"x\\\"y\"\n\t]\n}"},
           {"status wow 3 1"});
    // With a second session still pending the operation does not start polling, although the reply
    // named a path. It stays in kPhaseNew and triggers its policy, so the next launch is sent
    // without waiting for the period.
    EXPECT_TRUE(f.d.policy()->triggered);
    EXPECT_EQ(op->phase, kPhaseNew);
    f.Step({ScriptedHost::Ok("{}")}, {"send POST /gamesession " + kUidBody}, {"status wow 3 1"});
    EXPECT_EQ(op->phase, kPhasePolling);
    EXPECT_EQ(f.d.PeriodMs(), 5000u);
    // Only s1 counts as a session: s2 has pid 0 and x is not an object. The empty reply in the
    // next step leaves no session, which ends the operation with status 0.
    f.Step({ScriptedHost::Ok(R"({"s1": {"pid": 42, "launch_path": "/g/w"}, "s2": {"pid": 0}, "x": 1})")},
           {"send GET /gamesession/wow"}, {});
    ASSERT_EQ(op->sessions.size(), 1u);
    EXPECT_EQ(op->sessions[0]->pid, 42u);
    f.Step({ScriptedHost::Ok("{}")}, {"send GET /gamesession/wow"}, {"status wow 3 0"});
    EXPECT_EQ(op->phase, kPhaseIdle);
}

TEST(ExecuteOperationTest, RefusedLaunchStaysPendingAndNotFoundEnds) {
    Fixture f;
    auto* op = f.Adopt(new ExecuteOperation("wow", kPhaseNew));
    op->AddPending(Session({"--a"}));
    // A 201 does not count as accepted here, even with a valid body: the session stays in pending
    // and the next run posts the same arguments again. Only the 404 ends the attempt.
    f.Step({ScriptedHost::Status(201, "{}")}, {"send POST /gamesession {\n\t\"uid\" : \"wow\",\n"
                                               "\t\"launch_arguments\" : [\n\t\t\"--a\"\n\t]\n}"},
           {"status wow 3 1"});
    EXPECT_EQ(op->pending.size(), 1u);
    f.Step({ScriptedHost::Status(404)}, {"send POST /gamesession {\n\t\"uid\" : \"wow\",\n"
                                         "\t\"launch_arguments\" : [\n\t\t\"--a\"\n\t]\n}"},
           {"status wow 3 0"});
    EXPECT_EQ(op->phase, kPhaseIdle);
}

TEST(UninstallOperationTest, Runs) {
    struct Case {
        const char* name;
        std::vector<ScriptedHost::Reply> first;
        Lines firstEvents;
        int32_t phase;
    } cases[] = {
        {"200 without a status path: idle at once", {ScriptedHost::Ok("{}")}, {}, kPhaseIdle},
        {"404: error 2421 and a cleared record", {ScriptedHost::Status(404)},
         {"error wow 2421"}, kPhaseFailed},
        {"polled", {ScriptedHost::Ok(R"({"response_uri": "/uninstall/wow"})")}, {}, kPhasePolling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Filled in so that the 404 case can show the folder being cleared along with the known
        // flag.
        f.d.game.Data()->requestInfo->installFolder = "/g";
        auto* op = f.Adopt(new UninstallOperation("wow", f.d.game.Data(), kPhaseNew));
        f.Step(c.first, {"send DELETE /game/wow"}, c.firstEvents);
        EXPECT_EQ(op->phase, c.phase);
        if (c.phase == kPhaseFailed) {
            EXPECT_FALSE(f.d.game.Data()->serverData->known);
            EXPECT_EQ(f.d.game.Data()->requestInfo->installFolder, "");
            f.Step({ScriptedHost::Ok("{}")}, {}, {});  // nothing of its own to send
        }
        if (c.phase != kPhasePolling) continue;
        EXPECT_EQ(f.d.PeriodMs(), 1000u);
        // A reply without uninstall_complete is treated like false: polling goes on and nothing is
        // reported. Only true clears the record and gives the notinstalled event.
        f.Step({ScriptedHost::Ok("{}")}, {"send GET /uninstall/wow"}, {});
        f.Step({ScriptedHost::Ok(R"({"uninstall_complete": false})")}, {"send GET /uninstall/wow"},
               {});
        f.Step({ScriptedHost::Ok(R"({"uninstall_complete": true})")}, {"send GET /uninstall/wow"},
               {"notinstalled wow"});
        EXPECT_FALSE(f.d.game.Data()->serverData->known);
    }
}

TEST(DeleteInstallResourceOperationTest, OneDeletePerTrigger) {
    Fixture f;
    auto* op = f.Adopt(new DeleteInstallResourceOperation("wow", kPhaseNew));
    f.Step({ScriptedHost::Ok("{}")}, {"send DELETE /install/wow"}, {});
    op->Refresh();  // phase 0: already due
    // The driver runs the policy once per trigger, so the second DELETE is asked for by hand. Its
    // 404 is accepted without an event, unlike the 404 of an uninstall.
    f.d.policy()->triggered = true;
    f.Step({ScriptedHost::Status(404)}, {"send DELETE /install/wow"}, {});
    EXPECT_EQ(op->phase, kPhaseNew);
}

TEST(BackfillOperationTest, RunsResumesAndClearsItsError) {
    Fixture f;
    auto* op = f.Adopt(new BackfillOperation("wow", f.d.game.Data(), kPhaseNew));
    f.Step({ScriptedHost::Ok(R"({"response_uri": "/backfill/wow"})")},
           {"send POST /backfill {\n\t\"uid\" : \"wow\",\n\t\"background_download\" : true\n}"},
           {"status wow 7 1", "bfstarted wow"});
    EXPECT_EQ(f.d.PeriodMs(), 500u);
    f.Step({ScriptedHost::Ok(R"({"state": 1001, "progress": 0.2, "error": 805, "paused": true})")},
           {"send GET /backfill/wow"}, {"bfprogress wow 1001", "error wow 805"});
    // Idle, then run again: the request asks the agent to resume.
    op->SetIdle();
    op->Refresh();
    // Error 805 outlives the idle phase: this reply has no error field, yet 805 is reported again.
    // The explicit "error": 0 of the next poll is what clears it.
    f.Step({ScriptedHost::Ok("{}")}, {"send POST /backfill/wow {\n\t\"paused\" : false\n}"},
           {"error wow 805"});
    f.Step({ScriptedHost::Ok(R"({"state": 1001, "error": 0, "paused": false})")},
           {"send GET /backfill/wow"}, {"bfprogress wow 1001", "cleared wow 805"});
    // State 1009 finishes the backfill without a progress or error field, and also triggers the
    // game-record policy.
    f.Step({ScriptedHost::Ok(R"({"state": 1009})")}, {"send GET /backfill/wow"},
           {"status wow 7 0", "bffinished wow", "bfprogress wow 1009"});
    EXPECT_TRUE(f.record->triggered);
}

TEST(BackfillOperationTest, UnknownGameSendsNothing) {
    Fixture f(false);
    f.Adopt(new BackfillOperation("wow", f.d.game.Data(), kPhaseNew));
    f.Step({ScriptedHost::Ok("{}")}, {}, {});
}

TEST(RegisterOperationTest, PendingThenRegistered) {
    Fixture f(false);
    auto* op = f.Adopt(new RegisterOperation("wow", f.d.game.Data()));
    op->includeUid = true;
    // With includeUid set, the operation's own uid replaces the "other" in the instructions, and
    // the quote inside install_dir is escaped again when the body is written.
    op->SetInstructions(kInstructionsJson, R"({"install_dir": "/g/a\"b", "uid": "other"})");
    f.Step({ScriptedHost::Ok(R"({"response_uri": "/register/wow"})")},
           {"send POST /register {\n\t\"install_dir\" : \"/g/a\\\"b\",\n\t\"uid\" : \"wow\"\n}"},
           {"status wow 10 1"});
    op->SetInstructions(kInstructionsUrl, "http://ignored");  // under way: ignored
    EXPECT_EQ(op->instructionsUrl, "");
    // An unchanged 1008 is reported at each poll, not just the first time; three rounds show that
    // repeats are not suppressed.
    for (int i = 0; i < 3; ++i)
        f.Step({ScriptedHost::Ok(R"({"status": 1008})")}, {"send GET /register/wow"},
               {"result wow 1008", "status wow 10 1"});
    f.Step({ScriptedHost::Ok(R"({"status": 1009, "result_uri": "/game/wow"})")},
           {"send GET /register/wow"}, {"status wow 10 0"});
    EXPECT_EQ(op->phase, kPhaseIdle);
    // A finished registration triggers both neighbours, the game record and the games list,
    // whereas the version check and backfill tests look at the record alone.
    EXPECT_TRUE(f.record->triggered);
    EXPECT_TRUE(f.games->triggered);
}

TEST(RegisterOperationTest, ErrorReportsOnlyTheStatus) {
    Fixture f(false);
    auto* op = f.Adopt(new RegisterOperation("wow", f.d.game.Data()));
    op->SetInstructions(kInstructionsUrl, "http://x/y");
    // Without includeUid the body holds only the URL. The error ends the operation at once, and
    // its number 2300 appears in no event.
    f.Step({ScriptedHost::Ok(R"({"error": 2300})")},
           {"send POST /register {\n\t\"instructions_url\" : \"http://x/y\"\n}"},
           {"status wow 10 0"});
    EXPECT_EQ(op->phase, kPhaseIdle);
}

TEST(CreateShortcutOperationTest, EachTriggerSendsOnePost) {
    Fixture f;
    auto* op = f.Adopt(new CreateShortcutOperation("wow", kPhaseNew));
    op->title = "W\"1";
    const std::string call =
        "send POST /createshortcut {\n\t\"uid\" : \"wow\",\n\t\"title\" : \"W\\\"1\"\n}";
    f.Step({ScriptedHost::Ok("{}")}, {call}, {});
    // Nothing on the operation is refreshed between the two runs; the trigger alone is enough to
    // send the same POST again.
    f.d.policy()->triggered = true;
    f.Step({ScriptedHost::Ok("{}")}, {call}, {});
}

}  // namespace
}  // namespace Agent
