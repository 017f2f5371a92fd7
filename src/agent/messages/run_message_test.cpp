/*
 * Runs the state machine against a scripted host that hands out prepared replies and records calls
 * and events. The step tests put a message straight into one state and check where a single step
 * leads. The run tests drive a message from start to end and compare sends, pauses, reconnects,
 * events and completion. SteeredMessage exposes the hooks as plain fields, while SimpleMessage
 * shows the result code its callback receives.
 */
#include "agent/messages/run_message.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/messages/simple_message.h"
#include "support/agent_host_fake.h"

namespace Agent {
namespace {

using Testing::ScriptedHost;
using Lines = std::vector<std::string>;

// A message whose hooks a case can steer: resends of 400/405, what a 404 does, a throw.
class SteeredMessage : public BaseMessage {
  public:
    // How many 400 or 405 replies are answered with another send.
    int32_t resends = 0;
    // The state a 404 leads to; kMessageSend makes the run start over.
    int32_t notFoundState = kMessageFailed;
    bool throwOnFill = false;
    int32_t resultKind = kResultReport;
    // Counts OnResult calls, as completions does for OnComplete, so a test can tell once from
    // twice or not at all.
    int32_t results = 0;
    int32_t completions = 0;
    std::string path = "/";

    std::string Path() override { return path; }
    void FillRequest(AgentRequest& request) override {
        // Thrown before the request is filled, so the run fails in the build step and nothing is
        // sent.
        if (throwOnFill) throw std::runtime_error("bad body");
        BaseMessage::FillRequest(request);
    }
    // Goes on to the report step, where the inherited hook would finish at once and leave
    // ResultKind unused.
    void OnResponse(int32_t, const ParsedData&) override { state_ = kMessageReport; }
    int32_t ResultKind() override { return resultKind; }
    void OnResult(AgentEvents&) override { ++results; }
    void OnNotFound() override { state_ = notFoundState; }
    // The old value is tested: with resends at 1 the first call answers true and the second false.
    bool ShouldRetry() override { return resends-- > 0; }
    void OnComplete() override { ++completions; }
    std::vector<std::string> ReportedUids() override { return {"wow", "d3"}; }
};

// One step from the sent state: the reply decides the next state.
TEST(RunMessageStepTest, SentReplyGivesNextState) {
    // The rows cover both edges of the success range, 199 against 200 and 299 against 300, and
    // each status with its own branch. Resends matter for 400 and 405 only.
    struct Case {
        const char* name;
        ScriptedHost::Reply reply;
        int32_t resends;
        int32_t next;
        Lines events;
    } cases[] = {
        {"200", ScriptedHost::Ok("{}"), 0, kMessageReceived, {}},
        {"204", ScriptedHost::Status(204, ""), 0, kMessageReceived, {}},
        {"299", ScriptedHost::Status(299), 0, kMessageReceived, {}},
        {"401 rebuilds", ScriptedHost::Status(401), 0, kMessageSend, {}},
        {"404 to OnNotFound", ScriptedHost::Status(404), 0, kMessageFailed, {}},
        {"400 with a resend", ScriptedHost::Status(400), 1, kMessageSend, {}},
        {"400 without", ScriptedHost::Status(400), 0, kMessageDone, {"error agent 2300"}},
        {"405 with a resend", ScriptedHost::Status(405), 1, kMessageSend, {}},
        {"405 without", ScriptedHost::Status(405), 0, kMessageDone, {"error agent 2300"}},
        {"500 ends quietly", ScriptedHost::Status(500), 0, kMessageFailed, {}},
        {"300 ends quietly", ScriptedHost::Status(300), 0, kMessageFailed, {}},
        {"199 ends quietly", ScriptedHost::Status(199), 0, kMessageFailed, {}},
        {"transport failure resends", ScriptedHost::TransportFailure(), 0, kMessageSend, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.script.push_back(c.reply);
        SteeredMessage message;
        message.resends = c.resends;
        // Skips the build step, so the one scripted reply is consumed by the step under test.
        message.set_state(kMessageSent);
        // False even where the next state is done, because a step notices done only when it starts
        // there.
        EXPECT_FALSE(RunMessageStep(host, message));
        EXPECT_EQ(message.state(), c.next);
        EXPECT_EQ(host.events.lines, c.events);
    }
}

// One step from the received and parsed states: the body decides.
TEST(RunMessageStepTest, BodyGivesNextState) {
    // An afterJudge of -1 marks bodies that fail to parse and have no second step. The numbers sit
    // on both sides of the limits: 2099 and 2100, 3003 and 3004. The value 4294969396 would be
    // 2100 if cut to 32 bits, yet it counts as no error. An empty body is handled like an empty
    // object.
    struct Case {
        std::string body;
        int32_t afterParse;  // state after the parse step
        int32_t afterJudge;  // state after the next step, when parsed
        Lines events;
    } cases[] = {
        {"", kMessageParsed, kMessageReport, {}},
        {"{}", kMessageParsed, kMessageReport, {}},
        {"not json", kMessageFailed, -1, {}},
        {"[1,2]", kMessageFailed, -1, {}},
        {"{\"a\":", kMessageFailed, -1, {}},
        {"{\"error\": 0}", kMessageParsed, kMessageReport, {}},
        {"{\"error\": 1}", kMessageParsed, kMessageDone, {"error __system__ 1"}},
        {"{\"error\": 2}", kMessageParsed, kMessageDone, {"error __system__ 2"}},
        {"{\"error\": 3}", kMessageParsed, kMessageReport, {}},
        {"{\"error\": 2099}", kMessageParsed, kMessageReport, {}},
        {"{\"error\": 2100}", kMessageParsed, kMessageDone, {"error __system__ 2100"}},
        {"{\"error\": 3003}", kMessageParsed, kMessageDone, {"error __system__ 3003"}},
        {"{\"error\": 3004}", kMessageParsed, kMessageReport, {}},
        {"{\"error\": -1}", kMessageParsed, kMessageReport, {}},
        {"{\"error\": \"2100\"}", kMessageParsed, kMessageReport, {}},
        {"{\"error\": 4294969396}", kMessageParsed, kMessageReport, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedHost host;
        // The received step reads the host's response directly, so no send has to be scripted.
        host.response.status = 200;
        host.response.body = c.body;
        SteeredMessage message;
        message.set_state(kMessageReceived);
        RunMessageStep(host, message);
        EXPECT_EQ(message.state(), c.afterParse);
        if (c.afterParse != kMessageParsed) continue;
        RunMessageStep(host, message);
        EXPECT_EQ(message.state(), c.afterJudge);
        EXPECT_EQ(host.events.lines, c.events);
    }
}

TEST(RunMessageStepTest, ErrorReplyCarriesDetails) {
    ScriptedHost host;
    host.response.status = 200;
    host.response.body = R"({"error": 2101, "error_details": {"path": "/x", "n": "1"}})";
    SteeredMessage message;
    message.set_state(kMessageReceived);
    // The first step parses the body, the second finds the error number and raises the event.
    RunMessageStep(host, message);
    RunMessageStep(host, message);
    ASSERT_EQ(host.events.errors.size(), 1u);
    EXPECT_EQ(host.events.errors[0].target, "__system__");
    EXPECT_EQ(host.events.errors[0].details, (StringMap{{"n", "1"}, {"path", "/x"}}));
}

TEST(RunMessageStepTest, ReportStepByResultKind) {
    struct Case {
        int32_t kind;
        int32_t results;
        // Just one of the two report paths may run: a games list raises an event with the two uids
        // and leaves OnResult alone, a plain report does the opposite, and no result does neither.
        Lines events;
    } cases[] = {{kResultNone, 0, {}}, {kResultGamesList, 0, {"games 2"}}, {kResultReport, 1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScriptedHost host;
        SteeredMessage message;
        message.resultKind = c.kind;
        message.set_state(kMessageReport);
        RunMessageStep(host, message);
        EXPECT_EQ(message.state(), kMessageDone);
        EXPECT_EQ(message.results, c.results);
        EXPECT_EQ(host.events.lines, c.events);
        // The step before only set the done state; this one reports the end and calls OnComplete.
        EXPECT_TRUE(RunMessageStep(host, message));
        EXPECT_EQ(message.completions, 1);
    }
}

// A free request from start to end: what it sent, what it reported, how it completed.
TEST(RunMessageTest, SimpleMessageRuns) {
    // The completion is optional, so a callback that never ran differs from one that ran with code
    // 0. An error reply passes its own number on, while the other failures in the table complete
    // with 2400. Three restarts mean four sends with pauses of 100, 200 and 400 ms between them,
    // so the fifth reply of the endless 401 case stays unused.
    struct Case {
        const char* name;
        std::vector<ScriptedHost::Reply> script;
        std::string body;  // of the request
        std::optional<int32_t> completion;
        Lines events;
        Lines calls;
    } cases[] = {
        {"answer", {ScriptedHost::Ok("{\"a\": 1}")}, "", 0, {}, {"send GET /p"}},
        {"post", {ScriptedHost::Ok("")}, "{\"x\":1}", 0, {}, {"send POST /p {\"x\":1}"}},
        {"error reply", {ScriptedHost::Ok("{\"error\": 2101}")}, "", 2101,
         {"error __system__ 2101"}, {"send GET /p"}},
        {"ordinary error number", {ScriptedHost::Ok("{\"error\": 3004}")}, "", 0, {},
         {"send GET /p"}},
        {"invalid json", {ScriptedHost::Ok("{")}, "", 2400, {}, {"send GET /p"}},
        {"500", {ScriptedHost::Status(500)}, "", 2400, {}, {"send GET /p"}},
        {"404", {ScriptedHost::Status(404)}, "", 2400, {}, {"send GET /p"}},
        {"400 is not resent", {ScriptedHost::Status(400)}, "", 2400, {"error agent 2300"},
         {"send GET /p"}},
        {"405 is not resent", {ScriptedHost::Status(405)}, "", 2400, {"error agent 2300"},
         {"send GET /p"}},
        {"rotated token",
         {ScriptedHost::Status(401), ScriptedHost::Ok("{}")},
         "",
         0,
         {},
         {"send GET /p", "pause 100", "clear", "connect", "send GET /p"}},
        {"401 twice: two status checks, three sends",
         {ScriptedHost::Status(401), ScriptedHost::Status(401), ScriptedHost::Ok("{}")},
         "",
         0,
         {},
         {"send GET /p", "pause 100", "clear", "connect", "send GET /p", "pause 200", "clear",
          "connect", "send GET /p"}},
        {"401 without end stops after three restarts",
         {ScriptedHost::Status(401), ScriptedHost::Status(401), ScriptedHost::Status(401),
          ScriptedHost::Status(401), ScriptedHost::Ok("{}")},
         "",
         2400,
         {},
         {"send GET /p", "pause 100", "clear", "connect", "send GET /p", "pause 200", "clear",
          "connect", "send GET /p", "pause 400", "clear", "connect", "send GET /p"}},
        {"transport failure toggles and reconnects",
         {ScriptedHost::TransportFailure(), ScriptedHost::Ok("{}")},
         "",
         0,
         {},
         {"send GET /p", "pause 100", "toggle", "clear", "connect", "send GET /p"}},
        {"transport failures stop after three restarts",
         {},
         "",
         2400,
         {},
         {"send GET /p", "pause 100", "toggle", "clear", "connect", "send GET /p", "pause 200",
          "toggle", "clear", "connect", "send GET /p", "pause 400", "toggle", "clear", "connect",
          "send GET /p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        // An empty script makes each send fail, which is how the last case gets its transport
        // failures.
        host.script.assign(c.script.begin(), c.script.end());
        std::optional<int32_t> completion;
        Scoped<SimpleMessage> message(
            new SimpleMessage("/p", c.body, [&](int32_t code) { completion = code; }));
        RunMessage(host, *message);
        EXPECT_EQ(completion, c.completion);
        EXPECT_EQ(host.events.lines, c.events);
        EXPECT_EQ(host.calls, c.calls);
        // A free request is never run twice.
        message->Reset();
        // The inherited Reset would go back to new; a SimpleMessage stays done.
        EXPECT_TRUE(message->IsDone());
    }
}

TEST(RunMessageTest, TransportFailureInModeTwoSwitchesToThePipeBeforeTheResend) {
    ScriptedHost host;
    host.script = {ScriptedHost::TransportFailure(), ScriptedHost::Ok("{}")};
    // No callback is given here, so the outcome is read from resultCode.
    Scoped<SimpleMessage> message(new SimpleMessage("/p", "", nullptr));
    RunMessage(host, *message);
    // One failure toggles once, and the second send succeeds, so the mode stays on the pipe.
    EXPECT_EQ(host.mode, kTransportNamedPipe);
    EXPECT_EQ(message->resultCode(), 0);
}

// Paths come from the agent's replies ("link", "response_uri"); one that no transport would
// send is no transport failure: nothing is sent, the transport stays, no reconnect.
TEST(RunMessageTest, APathNoTransportSendsEndsTheRunWithoutTouchingTheConnection) {
    // Empty, without a leading slash, or with a line break that would add a header: each is
    // refused after the request is built and before PrepareRequest.
    for (const char* path : {"", "@evil.example/x", "/a\r\nHost: x", "relative"}) {
        SCOPED_TRACE(path);
        ScriptedHost host;  // an empty script refuses every send, as the transports do
        Scoped<SteeredMessage> message(new SteeredMessage);
        message->path = path;
        RunMessage(host, *message);
        EXPECT_EQ(host.calls, Lines{});
        // Still the mode the host started with. A refused path treated as a failed send would have
        // toggled it.
        EXPECT_EQ(host.mode, kTransportCurlThenPipe);
        EXPECT_EQ(host.events.lines, Lines{});
        EXPECT_TRUE(message->IsDone());
    }
}

TEST(RunMessageTest, UnreachableAgentIsReportedOnceWithoutCompletion) {
    // The code depends on whether the program's path exists: 1 when it is absent, 2 when it is
    // there but cannot be reached. The third case passes the first connect, fails its send on the
    // empty script and then loses the agent in the reconnect.
    struct Case {
        const char* name;
        bool exists;
        int32_t connectsThatWork;  // -1: PrepareRequest already fails
        int32_t code;
    } cases[] = {
        {"missing program", false, -1, 1},
        {"program that does not start", true, -1, 2},
        {"lost after a transport failure", true, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.agentPathExists = c.exists;
        if (c.connectsThatWork < 0)
            host.unreachable = true;
        else
            host.connectsBeforeUnreachable = c.connectsThatWork;
        bool completed = false;
        Scoped<SimpleMessage> message(new SimpleMessage("/p", "", [&](int32_t) { completed = true; }));
        RunMessage(host, *message);
        // A launch failure leaves the loop before the message is done, so the callback does not
        // run.
        EXPECT_FALSE(completed);
        ASSERT_EQ(host.events.errors.size(), 1u);
        EXPECT_EQ(host.events.errors[0].target, "agent");
        EXPECT_EQ(host.events.errors[0].code, c.code);
        // The path travels as the text of the exception and ends up in the event's details.
        EXPECT_EQ(host.events.errors[0].details, (StringMap{{"filename", host.agentPath}}));
    }
}

TEST(RunMessageTest, ResendBudgetOfTheMessage) {
    for (int32_t budget : {0, 1, 2}) {
        SCOPED_TRACE(budget);
        ScriptedHost host;
        // Five replies are more than the largest budget uses, so a resend too many would show in
        // the count instead of running out of script.
        for (int i = 0; i < 5; ++i) host.script.push_back(ScriptedHost::Status(i % 2 ? 405 : 400));
        Scoped<SteeredMessage> message(new SteeredMessage);
        message->resends = budget;
        RunMessage(host, *message);
        // With a budget of 2 the run sends three times, for 400, 405 and 400, and the last reply
        // raises the single error.
        EXPECT_EQ(host.sends, budget + 1);
        EXPECT_EQ(host.events.lines, Lines{"error agent 2300"});
        EXPECT_EQ(message->completions, 1);
    }
}

TEST(RunMessageTest, NotFoundRestartsAreBounded) {
    ScriptedHost host;
    // Six replies, of which four are used: the first send and three restarts.
    for (int i = 0; i < 6; ++i) host.script.push_back(ScriptedHost::Status(404));
    Scoped<SteeredMessage> message(new SteeredMessage);
    message->notFoundState = kMessageSend;
    RunMessage(host, *message);
    EXPECT_EQ(host.sends, 4);
    // Only pauses lie between the sends: a 404 restart neither toggles the transport nor
    // reconnects.
    EXPECT_EQ(host.calls, (Lines{"send GET /", "pause 100", "send GET /", "pause 200", "send GET /",
                                 "pause 400", "send GET /"}));
    EXPECT_EQ(message->results, 0);
    // Running out of restarts fails the message, which still completes but has no result to
    // report.
    EXPECT_EQ(message->completions, 1);
}

TEST(RunMessageTest, ExceptionEndsTheMessageWithAReport) {
    ScriptedHost host;
    Scoped<SteeredMessage> message(new SteeredMessage);
    message->throwOnFill = true;
    RunMessage(host, *message);
    EXPECT_EQ(host.sends, 0);
    ASSERT_EQ(host.events.errors.size(), 1u);
    // The general code for an exception, unlike 1 and 2 for an agent that cannot be reached.
    EXPECT_EQ(host.events.errors[0].code, 2999);
    EXPECT_EQ(host.events.errors[0].details.at("exception"), "bad body");
    // The throw came in the build step, so the message is marked failed, becomes done and
    // completes as usual.
    EXPECT_EQ(message->completions, 1);
}

TEST(RunMessageTest, ThrowingCompletionIsReportedAndEndsTheRun) {
    ScriptedHost host;
    host.script = {ScriptedHost::Ok("{}")};
    // The callback throws while the message is already done, the one place where an exception must
    // end the run at once.
    Scoped<SimpleMessage> message(
        new SimpleMessage("/p", "", [](int32_t) { throw std::runtime_error("listener"); }));
    RunMessage(host, *message);
    // A single line proves that the completion was not tried a second time.
    EXPECT_EQ(host.events.lines, Lines{"error agent 2999"});
}

TEST(RunMessageTest, StoppingHostSendsNothing) {
    ScriptedHost host;
    // Set before the run, so the loop ends before its first step and the message is never started.
    host.stopping = true;
    host.script = {ScriptedHost::Ok("{}")};
    Scoped<SteeredMessage> message(new SteeredMessage);
    RunMessage(host, *message);
    EXPECT_EQ(host.sends, 0);
    EXPECT_EQ(message->completions, 0);
}

// The pause answers false once stopping is set: no reconnect follows.
class StopOnPauseHost : public ScriptedHost {
  public:
    bool Pause(uint32_t ms) override {
        // Set before the inherited Pause is called, as if the stop had arrived during the wait.
        stopping = true;
        return ScriptedHost::Pause(ms);
    }
};

TEST(RunMessageTest, StopDuringARestartPauseEndsTheRun) {
    StopOnPauseHost host;
    // The second reply must stay unused; a resend after the pause would consume it.
    host.script = {ScriptedHost::Status(401), ScriptedHost::Ok("{}")};
    Scoped<SteeredMessage> message(new SteeredMessage);
    RunMessage(host, *message);
    EXPECT_EQ(host.calls, (Lines{"send GET /", "pause 100"}));
    // The refused restart marks the message failed, but the loop sees the stop before the steps
    // that would complete it.
    EXPECT_EQ(message->completions, 0);
}

}  // namespace
}  // namespace Agent
