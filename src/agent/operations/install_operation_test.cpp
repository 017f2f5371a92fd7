/*
 * Drives an InstallOperation through a scripted agent and compares, run by run, the requests it
 * sends and the events it raises. InstallFixture adopts the operation into an OperationDriver, and
 * its Step answers one run with one reply. The known flag decides between the /install and /update
 * routes, and a test that starts in kPhasePolling sets statusPath by hand because no first reply
 * has supplied one. Event order is part of what is checked, so a reordered report fails a test
 * even when its content is the same.
 */
#include "agent/operations/install_operation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/agent_operation_driver.h"

namespace Agent {
namespace {

using Lines = std::vector<std::string>;
using Testing::OperationDriver;
using Testing::ScriptedHost;

// A 201 body with both the path for later requests and a form. The tests read back required_space
// as 5 and the language list as two choices.
constexpr const char* kForm =
    R"({"response_uri": "/install/wow/1", "form": {"game_dir": {"default": "/g/", "dirname": "W",)"
    R"( "required_space": 5}, "language": {"default": ["zhCN"], "list": ["zhCN", "enUS"]}}})";

struct InstallFixture {
    explicit InstallFixture(bool known, int32_t phase = kPhaseNew, const char* uid = "wow")
        : d(uid) {
        d.game.Data()->serverData->known = known;
        install = new InstallOperation(uid, d.game.Data(), phase);
        d.Adopt(install);
        // The game-record policy, so triggers of it can be seen.
        record = new Policy(60000, nullptr, d.now);
        // The key text must be "game data <uid>", since the finished install triggers this policy
        // by its key.
        d.game.Policies()->AddPolicy(GameKey(std::string("game data ") + uid), record);
    }
    // One run answered by the reply; its requests and events.
    void Step(ScriptedHost::Reply reply, Lines calls, Lines events) {
        d.host.script.push_back(std::move(reply));
        d.Run();
        EXPECT_EQ(d.TakeCalls(), calls);
        EXPECT_EQ(d.TakeEvents(), events);
        // Drops a reply the run did not use, as in steps that expect no request, so it cannot
        // answer the next step.
        d.host.script.clear();
    }
    // Declared first, so the references below are released before the driver is destroyed.
    OperationDriver d;
    Scoped<InstallOperation> install;
    Scoped<Policy> record;
};

TEST(InstallOperationTest, NewInstallWalksFormPollingAndEnd) {
    InstallFixture f(false);
    // A new install sends its request once it has a patch URL; NoPatchUrlOnlyReportsPending shows
    // the run without one. The quote inside checks the escaping.
    f.install->patchUrl = "http://patch/x\"y";
    f.install->product = "W";
    f.install->datasetTag = "live";
    f.d.host.script = {ScriptedHost::Status(201, kForm)};
    f.d.Run();
    Lines calls = f.d.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // rfind with position 0 is a prefix test; the body is parsed below instead of being compared
    // as text.
    EXPECT_EQ(calls[0].rfind("send POST /install {", 0), 0u);
    // The patch URL's quote stays inside its value.
    json::Object sent;
    json::Reader::Read(f.d.host.request.body, sent);
    EXPECT_EQ(sent["instructions_patch_url"].AsString().Value(), "http://patch/x\"y");
    EXPECT_EQ(sent["uid"].AsString().Value(), "wow");
    const json::Array& dataset = sent["instructions_dataset"].AsArray();
    // Four entries: the first is fixed to "torrent" here and the last carries datasetTag.
    ASSERT_EQ(dataset.Size(), 4u);
    EXPECT_EQ(dataset[0].AsString().Value(), "torrent");
    EXPECT_EQ(dataset[3].AsString().Value(), "live");
    EXPECT_EQ(f.d.TakeEvents(), Lines{"form wow"});
    EXPECT_EQ(f.install->phase, kPhaseForm);
    EXPECT_EQ(f.install->form->gameDir.requiredSpace, 5);
    EXPECT_EQ(f.install->statusPath, "/install/wow/1");

    // The folder becomes the form's game_dir answer. While it is unset the field is left out, as
    // the body in FormWithoutFormAndFormAgain shows.
    f.d.game.Data()->requestInfo->installFolder = "/g/W";
    f.Step(ScriptedHost::Ok("{}"),
           {"send POST /install/wow/1 {\n\t\"game_dir\" : \"/g/W\",\n\t\"tome_torrent\" : \"\"\n}"},
           {"form wow", "accepted wow"});  // still in the form phase when it reports
    // Acceptance shortens the period to the 500 ms polling interval.
    EXPECT_EQ(f.d.PeriodMs(), 500u);

    // The first poll raises status 1 (in progress) and then started, whose trailing 1 marks a new
    // install; an update reports 0 there.
    f.Step(ScriptedHost::Ok(R"({"state": 1001, "progress": 0.1})"), {"send GET /install/wow/1"},
           {"progress wow 1001", "status wow 1 1", "started wow 1"});
    f.Step(ScriptedHost::Ok(R"({"state": 1002, "progress": 0.5})"), {"send GET /install/wow/1"},
           {"progress wow 1002"});  // a new install never waits
    // State 1004 ends the install: current_version goes into the finished event, and the status
    // falls to 0 only after it.
    f.Step(ScriptedHost::Ok(R"({"state": 1004, "progress": 1.0, "current_version": "2.0"})"),
           {"send GET /install/wow/1"},
           {"progress wow 1004", "data wow", "finished wow 2.0 1", "status wow 1 0"});
    EXPECT_EQ(f.install->phase, kPhaseIdle);
    // The idle period of -1 shows up in the policy as 4294967295 * 1000 ms, so in practice the
    // policy runs only when triggered.
    EXPECT_EQ(f.d.policy()->period, 4294967295000ull);
    EXPECT_TRUE(f.record->triggered);
    f.Step(ScriptedHost::Ok("{}"), {}, {});
}

// Unlike a new install, an update reports state 1002 as waiting. That wait has to be closed by
// waitended before finished is raised, and a reply without current_version gives version 0.0.0.0.
TEST(InstallOperationTest, UpdateWaitsAndEnds) {
    InstallFixture f(true);
    f.Step(ScriptedHost::Ok(R"({"response_uri": "/update/wow/2"})"),
           {"send POST /update {\n\t\"uid\" : \"wow\"\n}"}, {"pending wow"});
    // The 200 does not poll in the same run.
    EXPECT_EQ(f.d.PeriodMs(), 500u);
    f.Step(ScriptedHost::Ok(R"({"state": 1001})"), {"send GET /update/wow/2"},
           {"progress wow 1001", "status wow 1 1", "started wow 0"});
    f.Step(ScriptedHost::Ok(R"({"state": 1002})"), {"send GET /update/wow/2"},
           {"progress wow 1002", "waiting wow"});
    f.Step(ScriptedHost::Ok(R"({"state": 1004})"), {"send GET /update/wow/2"},
           {"progress wow 1004", "waitended wow", "finished wow 0.0.0.0 0", "status wow 1 0"});
}

TEST(InstallOperationTest, NoPatchUrlOnlyReportsPending) {
    InstallFixture f(false);
    f.Step(ScriptedHost::Ok("{}"), {}, {"pending wow"});
    // Asking again changes nothing: still no request, and pending is reported once more.
    f.install->Refresh();
    f.Step(ScriptedHost::Ok("{}"), {}, {"pending wow"});
}

TEST(InstallOperationTest, FormWithoutFormAndFormAgain) {
    InstallFixture f(false);
    f.install->patchUrl = "u";
    // Holding a reference keeps the first form alive, so the pointer comparison below cannot match
    // a new object placed at the same address.
    Scoped<InstallForm> first = f.install->form;
    f.d.host.script = {ScriptedHost::Status(201, R"({"response_uri": "/install/wow/1"})")};
    f.d.Run();
    f.d.TakeCalls();
    EXPECT_EQ(f.d.TakeEvents(), Lines{"form wow"});
    EXPECT_EQ(f.install->phase, kPhaseForm);
    // A 201 without a form still enters the form phase but leaves the existing form object in
    // place.
    EXPECT_EQ(f.install->form.get(), first.get());
    // Answers the agent does not accept: the form again, and a wait for new answers.
    f.d.policy()->period = 500000;
    f.Step(ScriptedHost::Status(201, kForm), {"send POST /install/wow/1 {\n\t\"tome_torrent\" : \"\"\n}"},
           {"form wow"});
    EXPECT_EQ(f.install->phase, kPhaseForm);
    // The period was set to 500000 above so that this change is visible. A second 201 stops the
    // timed runs until new answers trigger the policy.
    EXPECT_EQ(f.d.policy()->period, 4294967295000ull);
    EXPECT_EQ(f.install->form->language.choices, (std::vector<std::string>{"zhCN", "enUS"}));
}

// A progress error the agent keeps installing through (outside the error-reply ranges).
TEST(InstallOperationTest, ProgressErrorThenClearedAndPlayable) {
    InstallFixture f(true, kPhasePolling);
    f.install->statusPath = "/update/wow/2";
    // Error 805 is reported beside the normal progress and the phase stays polling, so the next
    // step sends a GET again.
    f.Step(ScriptedHost::Ok(
               R"({"state": 1005, "error": 805, "error_details": {"k": "v"}, "error_message": " no room "})"),
           {"send GET /update/wow/2"},
           {"progress wow 1005", "error wow 805", "status wow 1 1", "started wow 0"});
    EXPECT_EQ(f.d.host.events.errors.back().message, "no room");
    EXPECT_EQ(f.d.host.events.errors.back().details, (StringMap{{"k", "v"}}));
    // Error 0 after 805 raises cleared with the old code, 805, which must therefore be remembered
    // between polls.
    f.Step(ScriptedHost::Ok(R"({"state": 1005, "error": 0, "playable": true})"),
           {"send GET /update/wow/2"},
           {"progress wow 1005", "data wow", "playable wow", "cleared wow 805"});
    // The same reply a second time raises no events, because only differences from the last poll
    // are reported.
    f.Step(ScriptedHost::Ok(R"({"state": 1005, "error": 0, "playable": true})"),
           {"send GET /update/wow/2"}, {});
}

// An error reply fails the update; its code stays in the progress record, so the next run
// that shows no error clears it.
TEST(InstallOperationTest, ErrorReplyThenNoErrorClearsTheCode) {
    InstallFixture f(true, kPhasePolling);
    f.install->statusPath = "/update/wow/2";
    // lastStatus starts as finished; this puts it where a running update would have left it, so
    // the fall to 0 is a change.
    f.install->lastStatus = kStatusInProgress;
    f.Step(ScriptedHost::Ok(R"({"state": 1005, "error": 2101})"), {"send GET /update/wow/2"},
           {"failed wow 0", "status wow 1 0", "progress wow 1000", "error wow 2101"});
    // Takes the failed, idle operation back to its first request, so the next run sends a new
    // POST.
    f.install->MarkRequested();
    f.Step(ScriptedHost::Ok(R"({"response_uri": "/update/wow/3"})"),
           {"send POST /update {\n\t\"uid\" : \"wow\"\n}"}, {"pending wow"});
    // The reply to the POST also showed no error but cleared nothing; it takes a status poll to
    // clear 2101.
    f.Step(ScriptedHost::Ok(R"({"state": 1005, "error": 0})"), {"send GET /update/wow/3"},
           {"progress wow 1005", "cleared wow 2101", "status wow 1 1", "started wow 0"});
}

TEST(InstallOperationTest, ErrorReplyFailsTheInstall) {
    InstallFixture f(false, kPhasePolling, "halvane");
    f.install->statusPath = "/install/halvane/1";
    f.install->lastStatus = kStatusInProgress;
    // The reply has no state field, yet progress is reported as 1000 (idle), and failed carries 1
    // for a new install.
    f.Step(ScriptedHost::Ok(R"({"error": 2200})"), {"send GET /install/halvane/1"},
           {"failed halvane 1", "status halvane 1 0", "progress halvane 1000",
            "error halvane 2200"});
    EXPECT_EQ(f.install->phase, kPhaseIdle);
}

TEST(InstallOperationTest, CancelKeepsThePercentagesAndMarkRequestedResumes) {
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause);
        InstallFixture f(true, kPhasePolling);
        f.install->statusPath = "/update/wow/2";
        f.Step(ScriptedHost::Ok(R"({"state": 1005, "progress": 0.25})"),
               {"send GET /update/wow/2"}, {"progress wow 1005", "status wow 1 1", "started wow 0"});
        pause ? f.install->Pause() : f.install->Cancel();
        // Pause and cancel send the same DELETE and differ only in the status reported: 2 for
        // paused, 0 for finished.
        f.Step(ScriptedHost::Ok("{}"), {"send DELETE /update/wow/2"},
               {pause ? "status wow 1 2" : "status wow 1 0"});
        // The percentage survives for display or resuming, while the state goes back to idle.
        EXPECT_EQ(f.install->progress->progress, 0.25);
        EXPECT_EQ(f.install->progress->state, 1000u);
    }
    InstallFixture f(true, kPhasePolling);
    f.install->statusPath = "/update/wow/2";
    f.install->Cancel();
    // The DELETE has not been sent yet, so the request withdraws the cancel: the phase returns to
    // polling and the next run sends a GET to the same path.
    f.install->MarkRequested();
    EXPECT_EQ(f.install->phase, kPhasePolling);
    f.Step(ScriptedHost::Ok(R"({"state": 1005})"), {"send GET /update/wow/2"},
           {"progress wow 1005", "status wow 1 1", "started wow 0"});
}

TEST(InstallOperationTest, UnsafeResponseUriIsNotTaken) {
    InstallFixture f(true);
    // This response_uri does not start with a slash. The pending event is still raised, but
    // statusPath stays empty.
    f.Step(ScriptedHost::Ok(R"({"response_uri": "@evil.host/x"})"),
           {"send POST /update {\n\t\"uid\" : \"wow\"\n}"}, {"pending wow"});
    EXPECT_EQ(f.install->statusPath, "");
}

TEST(AgentUpdateOperationTest, PollsTheAgentUntilDone) {
    OperationDriver d(AgentUpdateOperation::kUid);
    // Adopted with the 300000 ms idle period, so the drop to 500 ms below must come from the first
    // reply.
    d.Adopt(Scoped<Operation>(new AgentUpdateOperation), 300000);
    d.host.script = {ScriptedHost::Ok(R"({"state": 1001, "progress": 0.0})")};
    d.Run();
    EXPECT_EQ(d.TakeCalls(), Lines{"send GET /agent"});
    EXPECT_EQ(d.PeriodMs(), 500u);
    d.host.script = {ScriptedHost::Ok(R"({"state": 1005, "progress": 0.5})")};
    d.Run();
    d.host.script = {ScriptedHost::Ok(R"({"state": 1004, "progress": 1.0})")};
    d.Run();
    EXPECT_EQ(d.TakeCalls(), (Lines{"send GET /agent", "send GET /agent"}));
    EXPECT_EQ(d.operation->phase, kPhaseIdle);
    // PolicyPeriod is overridden here, so the end restores 300000 ms instead of the base class's
    // trigger-only period.
    EXPECT_EQ(d.PeriodMs(), 300000u);
    // A later trigger finds it idle and sends nothing.
    d.policy()->triggered = true;
    d.Run();
    EXPECT_EQ(d.TakeCalls(), Lines{});
}

}  // namespace
}  // namespace Agent
