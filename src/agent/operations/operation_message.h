#pragma once

#include "agent/messages/base_message.h"
#include "agent/operations/operation.h"
#include "core/util/scoped.h"

namespace Agent {

// The message of an operation's policy: every step is handed to the operation by its phase.
class OperationMessage : public BaseMessage {
  public:
    explicit OperationMessage(Scoped<Operation> operation);

    std::string Path() override;
    void FillRequest(AgentRequest& request) override;
    void OnResponse(int32_t status, const ParsedData& reply) override;
    // Reported with the operation's uid unless the operation handles it; the operation
    // falls idle.
    void OnErrorResponse(AgentEvents& events, const ParsedData& reply) override;
    int32_t ResultKind() override;
    void Start() override;
    void OnResult(AgentEvents& events) override;
    void OnNotFound() override;
    bool ShouldRetry() override;
    bool OnAgentUnavailable() override;

    Operation& operation() { return *operation_; }

  private:
    Scoped<Operation> operation_;
};

}  // namespace Agent
