#pragma once

#include <cstdint>
#include <string>

#include "agent/connection/reply_helpers.h"
#include "agent/events/agent_events.h"
#include "agent/operations/operation_types.h"
#include "agent/policy/policy_handler.h"
#include "agent/records/game_key.h"
#include "agent/transport/agent_request.h"
#include "core/util/ref_counted.h"
#include "core/util/scoped.h"

namespace Agent {

// Long-running work of one game on the agent: a small machine of phases, one request per run
// of its policy. The operation message drives it; only the worker touches it.
class Operation : public Zelvarn::Lock::RefCounted {
  public:
    explicit Operation(std::string uid, int32_t phase = kPhaseNew);

    virtual AgentOpType Type();
    virtual std::string Name() = 0;
    // The request path of phase 0.
    virtual std::string Path() = 0;
    // The message state after a 404: by default the first request again, in the same run.
    virtual int32_t OnNotFound();
    // An error reply; true when handled, so it is not reported with the uid.
    virtual bool OnError(AgentEvents& events, const ParsedData& reply, int32_t error);
    virtual void OnStartResponse(int32_t status, const ParsedData& reply);
    virtual void OnAdoptedResponse(int32_t status, const ParsedData& reply);
    virtual void OnFormResponse(int32_t status, const ParsedData& reply);
    virtual void OnStatusResponse(int32_t status, const ParsedData& reply);
    virtual void OnCancelResponse(int32_t status, const ParsedData& reply);
    // The agent cannot be reached: idle with the idle period; true reports it.
    virtual bool Finish();
    // By default a POST of {"uid": uid}.
    virtual void BuildStartRequest(AgentRequest& request);
    virtual void BuildAdoptedRequest(AgentRequest& request);
    virtual void BuildFormRequest(AgentRequest& request);
    virtual void BuildStatusRequest(AgentRequest& request);
    virtual void BuildCancelRequest(AgentRequest& request);
    // 1 to send, 5 to report without sending, 6 for nothing to do.
    virtual int32_t NextMessageState();
    virtual void Report(AgentEvents& events) = 0;
    virtual bool Pause();
    // False when idle; otherwise the next run sends the cancel.
    virtual bool Cancel();
    // After a 400 or 405: two resends in the operation's whole life.
    virtual bool Retry();
    virtual void SetIdle();
    // The period while idle, in ms; -1 for only when triggered.
    virtual int32_t PolicyPeriod();

    // Phase 0: Path; later phases: the status path the agent gave.
    std::string RequestPath();
    // "<uid> <Name>", computed once.
    const GameKey& GetPolicyKey();
    // Phase 0: nothing; idle: phase 0 and a trigger; otherwise a trigger.
    void Refresh();

    void SetPeriod(int64_t ms);
    void TriggerPolicy();
    void TriggerPolicy(const std::string& keyText);

    std::string statusPath;
    int32_t phase;
    std::string uid;
    std::string body;
    uint32_t changes = 0;
    bool cancelExempt = false;
    bool paused = false;
    int32_t tries = 0;
    int32_t maxTries = 1;
    bool noRetry = false;
    // Not owned: the scheduler holds this operation's policy and outlives it, and an owning
    // reference back would keep both alive for ever.
    PolicyHandler* policies = nullptr;

  private:
    bool hasPolicyKey_ = false;
    GameKey policyKey_;
};

// The text without surrounding white space (space, tab, CR, LF, VT, FF).
std::string TrimWhiteSpace(const std::string& text);

// {"uid": uid} through the JSON writer.
std::string WriteUidBody(const std::string& uid);

}  // namespace Agent
