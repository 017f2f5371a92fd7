/*
 * Checks the behaviour shared by operations, mostly through PlainOperation, a minimal subclass
 * that leaves cancel, retry, error and 404 handling to the base class. An OperationDriver runs the
 * policy against scripted replies and records requests and events as text lines. One Run can use
 * several replies, because resends and the restart after a 404 happen inside the same run. The
 * table tests build a new driver for each row where an operation is run, so no state passes
 * between rows.
 */
#include "agent/operations/operation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/operations/create_operation.h"
#include "agent/operations/install_operation.h"
#include "support/agent_operation_driver.h"

namespace Agent {
namespace {

using Lines = std::vector<std::string>;
using Testing::OperationDriver;
using Testing::ScriptedHost;

// The smallest operation: POSTs its uid, then polls; a reply with "done" ends it.
class PlainOperation : public Operation {
  public:
    explicit PlainOperation(int32_t phase = kPhaseNew) : Operation("wow", phase) {
        // Set up front so a test can start in a later phase, where RequestPath returns statusPath.
        statusPath = "/plain/wow/1";
    }
    std::string Name() override { return "Plain"; }
    std::string Path() override { return "/plain"; }
    void OnStartResponse(int32_t, const ParsedData&) override {
        phase = kPhasePolling;
        changes |= kChangeReport;
    }
    void OnStatusResponse(int32_t, const ParsedData& reply) override {
        // A reply without "done" sets no change bit, so that poll raises no event.
        if (reply.document.Find("done") != reply.document.end()) {
            SetIdle();
            changes |= kChangeReport;
        }
    }
    void Report(AgentEvents& events) override {
        // Derives the status from the phase, so the phase must already be idle when an end is
        // reported.
        events.RaiseOperationStatus(uid, kOpOther, phase == kPhaseIdle ? kStatusFinished
                                                                       : kStatusInProgress);
    }
};

// Matching is on the whole text: a capital letter or a trailing space, as in "install ", already
// gives kOpOther.
TEST(OperationTypeTest, ParseIsExactAndCaseSensitive) {
    struct Case {
        const char* text;
        AgentOpType type;
    } cases[] = {
        {"install", kOpInstall},  {"update", kOpInstall},     {"Install", kOpOther},
        {"UPDATE", kOpOther},     {"version", kOpVersion},    {"gamesession", kOpLaunch},
        {"repair", kOpRepair},    {"uninstall", kOpUninstall}, {"delinstallres", kOpDeleteInstallResource},
        {"backfill", kOpBackfill}, {"move", kOpMove},          {"modify", kOpModify},
        {"createshortcut", kOpCreateShortcut}, {"register", kOpOther}, {"", kOpOther},
        {"install ", kOpOther},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseOperationType(c.text), c.type) << c.text;
}

TEST(OperationTest, PolicyKeyIsUidAndName) {
    InstallOperation install("halvane", Scoped<GameData>(new GameData("halvane")), kPhaseNew);
    EXPECT_EQ(install.GetPolicyKey().text, "halvane Update");
    // A key built from plain text equals the operation's own, which lets other code reach the
    // policy by text alone.
    EXPECT_EQ(install.GetPolicyKey(), GameKey("halvane Update"));
}

// isNew chooses between the first request and adopting work already under way, but only for
// installs. The other types tried here, including the unknown value 42, become an idle "Ignored"
// operation whatever isNew says.
TEST(OperationTest, CreateOperationPhases) {
    int64_t now = 0;
    Testing::FakeGame game("wow", &now);
    struct Case {
        AgentOpType type;
        bool isNew;
        int32_t phase;
        const char* name;
    } cases[] = {
        {kOpInstall, true, kPhaseNew, "Update"},   {kOpInstall, false, kPhaseAdopted, "Update"},
        {kOpRepair, true, kPhaseIdle, "Ignored"},  {kOpMove, false, kPhaseIdle, "Ignored"},
        {kOpModify, true, kPhaseIdle, "Ignored"},  {static_cast<AgentOpType>(42), true, kPhaseIdle, "Ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Scoped<Operation> op = CreateOperation(game, c.type, c.isNew);
        EXPECT_EQ(op->phase, c.phase);
        EXPECT_EQ(op->Name(), c.name);
        // Without this pointer the operation's period changes and triggers would do nothing.
        EXPECT_EQ(op->policies, game.Policies().get());
    }
}

// The return value tells whether a DELETE will follow. Pause differs from cancel only in the
// paused flag, which is set even when the operation is idle and false is returned.
TEST(OperationTest, CancelAndPause) {
    struct Case {
        const char* name;
        bool pause;
        int32_t startPhase;
        bool answer;
        Lines calls;
        Lines events;
        bool paused;
    } cases[] = {
        {"cancel while idle changes nothing", false, kPhaseIdle, false, {}, {}, false},
        {"pause while idle only remembers it", true, kPhaseIdle, false, {}, {}, true},
        {"cancel while polling sends one DELETE", false, kPhasePolling, true,
         {"send DELETE /plain/wow/1"}, {"status wow 0 0"}, false},
        {"pause while polling also sends the DELETE", true, kPhasePolling, true,
         {"send DELETE /plain/wow/1"}, {"status wow 0 0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationDriver d("wow");
        d.Adopt(Scoped<Operation>(new PlainOperation(c.startPhase)));
        // Two replies are ready although at most one is used, so a wrongly sent second request
        // would be answered and show up in the calls.
        d.host.script = {ScriptedHost::Ok("{}"), ScriptedHost::Ok("{}")};
        EXPECT_EQ(c.pause ? d.operation->Pause() : d.operation->Cancel(), c.answer);
        EXPECT_EQ(d.operation->paused, c.paused);
        d.Run();
        EXPECT_EQ(d.TakeCalls(), c.calls);
        EXPECT_EQ(d.TakeEvents(), c.events);
        EXPECT_EQ(d.operation->phase, kPhaseIdle);
        d.Run();  // idle: nothing more is sent
        EXPECT_EQ(d.TakeCalls(), Lines{});
    }
}

TEST(OperationTest, Refresh) {
    struct Case {
        int32_t phase;
        int32_t after;
        bool triggered;
    } cases[] = {{kPhaseNew, kPhaseNew, false},
                 {kPhaseIdle, kPhaseNew, true},
                 {kPhasePolling, kPhasePolling, true},
                 {kPhaseForm, kPhaseForm, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        OperationDriver d("wow");
        d.Adopt(Scoped<Operation>(new PlainOperation(c.phase)));
        // Cleared after adopting, so a true value below can only come from Refresh.
        d.policy()->triggered = false;
        d.operation->Refresh();
        EXPECT_EQ(d.operation->phase, c.after);
        EXPECT_EQ(d.policy()->triggered, c.triggered);
    }
}

// Two resends of a 400 or 405 in the operation's whole life; then error 2300 and idle.
TEST(OperationTest, BadRequestBudgetLastsTheWholeLife) {
    OperationDriver d("wow");
    d.Adopt(Scoped<Operation>(new PlainOperation), 60000);
    // The first run uses three of these replies, the first request and two resends, and the fourth
    // is kept for the run after Refresh.
    d.host.script = {ScriptedHost::Status(400), ScriptedHost::Status(405),
                     ScriptedHost::Status(400), ScriptedHost::Status(400)};
    d.Run();
    EXPECT_EQ(d.TakeCalls(), (Lines{"send POST /plain {\n\t\"uid\" : \"wow\"\n}",
                                    "send POST /plain {\n\t\"uid\" : \"wow\"\n}",
                                    "send POST /plain {\n\t\"uid\" : \"wow\"\n}"}));
    EXPECT_EQ(d.TakeEvents(), Lines{"error agent 2300"});
    EXPECT_EQ(d.operation->phase, kPhaseIdle);
    EXPECT_EQ(d.policy()->period, 4294967295000ull);  // its idle period
    // Refresh moves the idle operation back to its first request but leaves tries alone, so the
    // next 400 is refused at once: one request, then error 2300.
    d.operation->Refresh();
    d.Run();
    EXPECT_EQ(d.TakeCalls().size(), 1u);
    EXPECT_EQ(d.TakeEvents(), Lines{"error agent 2300"});
}

// PlainOperation does not override OnError, so the message raises the error itself and sets the
// operation idle. The message text is filled in for code 2600 only; other codes report their
// details with an empty message.
TEST(OperationTest, ErrorReplyIsReportedWithTheUidAndEndsTheOperation) {
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {R"({"error": 2101, "error_details": {"path": "/g"}})", ""},
        {R"({"error": 2600, "error_message": "  disk full \n"})", "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        OperationDriver d("wow");
        d.Adopt(Scoped<Operation>(new PlainOperation));
        d.host.script = {ScriptedHost::Ok(c.body)};
        d.Run();
        ASSERT_EQ(d.host.events.errors.size(), 1u);
        const AgentErrorData& e = d.host.events.errors[0];
        EXPECT_EQ(e.target, "wow");
        EXPECT_EQ(e.message, c.message);
        if (!c.message.empty()) EXPECT_EQ(e.details.at("error_message"), c.message);
        else EXPECT_EQ(e.details.at("path"), "/g");
        EXPECT_EQ(d.operation->phase, kPhaseIdle);
    }
}

TEST(OperationTest, UnreachableAgentFinishesAndReports) {
    OperationDriver d("wow");
    d.Adopt(Scoped<Operation>(new PlainOperation(kPhasePolling)), 500);
    // Finish makes the operation idle before Report runs, which is why the status after agent
    // error 2 is 0 (finished) and not in progress.
    d.host.unreachable = true;
    d.Run();
    EXPECT_EQ(d.TakeEvents(), (Lines{"error agent 2", "status wow 0 0"}));
    EXPECT_EQ(d.operation->phase, kPhaseIdle);
    // The 500 ms polling period is replaced too, so an unreachable agent is not polled on.
    EXPECT_EQ(d.policy()->period, 4294967295000ull);
}

TEST(OperationTest, NotFoundStartsOverBounded) {
    OperationDriver d("wow");
    d.Adopt(Scoped<Operation>(new PlainOperation(kPhasePolling)));
    // Only the first two replies are used by this run. The "done" reply stays unread, since the
    // restarted operation polls in a later run, and the phase therefore ends as polling.
    d.host.script = {ScriptedHost::Status(404), ScriptedHost::Ok("{}"),
                     ScriptedHost::Ok("{\"done\": 1}")};
    d.Run();
    // The poll's 404 sends the first request again in the same run.
    EXPECT_EQ(d.TakeCalls(), (Lines{"send GET /plain/wow/1", "pause 100",
                                    "send POST /plain {\n\t\"uid\" : \"wow\"\n}"}));
    EXPECT_EQ(d.operation->phase, kPhasePolling);
}

TEST(OperationTest, UidBodyIsEscaped) {
    // Unescaped, the quote after "a" would end the uid and the rest would be read as a separate
    // install_dir field. The writer keeps it all inside one string value.
    EXPECT_EQ(WriteUidBody("a\",\"install_dir\":\"/x"),
              "{\n\t\"uid\" : \"a\\\",\\\"install_dir\\\":\\\"/x\"\n}");
}

}  // namespace
}  // namespace Agent
