/*
 * Lets the request code run against a script instead of a live agent. Dispatch logs each request,
 * takes the front reply and copies it into the response, while events raised through Events()
 * become text lines in RecordingEvents. Sends and connection calls share one log, so a test can
 * check their order against each other. The public fields steer the fake, and it changes some of
 * them itself: script shrinks, mode flips, and unreachable can turn on during a run.
 */
#pragma once

// A scripted stand-in for the request engine's surroundings: the replies the transports give,
// the connection's answers, and a record of the events raised. Header only, so fuzzers can use
// it without the test framework.

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "agent/connection/agent_server.h"
#include "agent/events/agent_events.h"
#include "agent/messages/message_host.h"
#include "agent/transport/dispatch.h"

namespace Agent::Testing {

// Every event as one line of text, in the order raised.
class RecordingEvents : public AgentEvents {
  public:
    std::vector<std::string> lines;
    std::vector<AgentErrorData> errors;

    void RaiseAgentError(const AgentErrorData& e) override {
        // The text line holds only the target and code; the whole record is kept here for checks
        // on its other fields.
        errors.push_back(e);
        Add("error " + e.target + " " + std::to_string(e.code));
    }
    void RaiseResultCode(const std::string& uid, int32_t code) override {
        Add("result " + uid + " " + std::to_string(code));
    }
    void RaiseCodeCleared(const std::string& uid, int32_t code) override {
        Add("cleared " + uid + " " + std::to_string(code));
    }
    void RaiseInstallProgress(const std::string& uid, Scoped<InstallProgressInfo> p,
                              bool backfill) override {
        // A null progress is written as state 0, so in the log it looks the same as a real state
        // 0.
        Add(std::string(backfill ? "bfprogress " : "progress ") + uid + " " +
            std::to_string(p ? p->state : 0));
    }
    // The payload is dropped; the line tells only that data came for this uid.
    void RaiseGameData(const std::string& uid, Scoped<GameData>) override { Add("data " + uid); }
    void RaiseGamePlayable(const std::string& uid) override { Add("playable " + uid); }
    void RaisePlayableVersion(const std::string& uid, const std::string& v) override {
        Add("playableversion " + uid + " " + v);
    }
    void RaiseInstallFormAccepted(const std::string& uid) override { Add("accepted " + uid); }
    void RaiseOperationStatus(const std::string& uid, AgentOpType type,
                              OperationStatus status) override {
        // Type and status are written as numbers, so expected lines depend on the numbering of the
        // enums.
        Add("status " + uid + " " + std::to_string(type) + " " + std::to_string(status));
    }
    void RaiseInstallStarted(const std::string& uid, bool n) override {
        Add("started " + uid + " " + std::to_string(n));
    }
    void RaiseInstallFinished(const std::string& uid, const std::string& v, bool n) override {
        // An empty version leaves two spaces in a row before the final 1 or 0.
        Add("finished " + uid + " " + v + " " + std::to_string(n));
    }
    void RaiseInstallFailed(const std::string& uid, bool n) override {
        Add("failed " + uid + " " + std::to_string(n));
    }
    void RaiseInstallWaiting(const std::string& uid) override { Add("waiting " + uid); }
    void RaiseInstallWaitingEnded(const std::string& uid) override { Add("waitended " + uid); }
    void RaiseBackfillStarted(const std::string& uid) override { Add("bfstarted " + uid); }
    void RaiseBackfillFinished(const std::string& uid) override { Add("bffinished " + uid); }
    void RaiseInstallForm(const std::string& uid, Scoped<InstallForm>) override {
        Add("form " + uid);
    }
    void RaiseInstallPending(const std::string& uid) override { Add("pending " + uid); }
    void RaiseGameNotInstalled(const std::string& uid) override { Add("notinstalled " + uid); }
    void RaiseGamesList(const std::vector<std::string>& uids) override {
        // Only the number of games is logged, not their uids.
        Add("games " + std::to_string(uids.size()));
    }
    void RaiseUidReported(const std::string& uid) override { Add("reported " + uid); }

  private:
    void Add(std::string line) { lines.push_back(std::move(line)); }
};

// Replies are taken from the script in order; an empty script fails every send.
class ScriptedHost : public MessageHost {
  public:
    // The status and body reach the response only when dispatch is kDispatchSent; with another
    // value Dispatch leaves the response as it was.
    struct Reply {
        int dispatch = kDispatchSent;
        int32_t status = 200;
        std::string body;
    };
    static Reply Ok(std::string body) { return {kDispatchSent, 200, std::move(body)}; }
    static Reply Status(int32_t status, std::string body = "{}") {
        return {kDispatchSent, status, std::move(body)};
    }
    static Reply TransportFailure() { return {kDispatchFailed, 0, {}}; }

    std::deque<Reply> script;
    RecordingEvents events;
    std::string agentPath = "/opt/Agent/Agent.exe";
    bool agentPathExists = true;
    bool unreachable = false;     // PrepareRequest and EnsureAgentConnected throw
    // A negative value sets no limit. With 2, two calls succeed and the third sets unreachable and
    // throws; the flag stays set, so PrepareRequest throws from then on too.
    int32_t connectsBeforeUnreachable = -1;  // EnsureAgentConnected calls that succeed
    std::atomic<bool> stopping{false};
    int32_t mode = kTransportCurlThenPipe;

    // What happened, in order: "send METHOD PATH BODY", "toggle", "clear", "connect",
    // "pause MS".
    std::vector<std::string> calls;
    int32_t sends = 0;

    void PrepareRequest(AgentRequest& request) override {
        // Thrown without a log entry, whereas EnsureAgentConnected logs "connect" before it
        // throws.
        if (unreachable) throw AgentLaunchException(agentPath);
        request.host = "127.0.0.1";
        request.mode = mode;
    }
    int Dispatch(AgentRequest& request, AgentResponse& response) override {
        // Counted and logged before the script is looked at, so a send that fails for want of a
        // reply still shows.
        ++sends;
        calls.push_back("send " + request.method + " " + request.path +
                        (request.body.empty() ? "" : " " + request.body));
        if (script.empty()) return kDispatchFailed;
        // Moved out before pop_front, which destroys the element.
        Reply reply = std::move(script.front());
        script.pop_front();
        if (reply.dispatch == kDispatchSent) {
            response.status = reply.status;
            response.body = std::move(reply.body);
        }
        return reply.dispatch;
    }
    void ToggleTransport() override {
        calls.push_back("toggle");
        // From the starting mode the first toggle goes to the named pipe, the next to curl, and so
        // on; the combined mode doesn't come back by toggling.
        mode = mode == kTransportNamedPipe ? kTransportCurl : kTransportNamedPipe;
    }
    void ClearConnected() override { calls.push_back("clear"); }
    void EnsureAgentConnected() override {
        calls.push_back("connect");
        // Tested before the countdown below; the other way round, the last permitted call would
        // already fail.
        if (connectsBeforeUnreachable == 0) unreachable = true;
        if (connectsBeforeUnreachable > 0) --connectsBeforeUnreachable;
        if (unreachable) throw AgentLaunchException(agentPath);
    }
    bool Stopping() override { return stopping; }
    void RequestStop() override { stopping = true; }
    bool Pause(uint32_t ms) override {
        // Logs the wait without sleeping, so tests don't spend the time; false tells the caller
        // that a stop was requested.
        calls.push_back("pause " + std::to_string(ms));
        return !stopping;
    }
    AgentEvents& Events() override { return events; }
    bool AgentPathExists(const std::string&) override { return agentPathExists; }
};

}  // namespace Agent::Testing
