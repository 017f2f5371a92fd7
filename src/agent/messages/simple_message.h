#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/messages/base_message.h"

namespace Agent {

// One free request. Its completion hears 0 for an answer, the agent's error for an error
// reply, 2400 for any other ending; nothing when the agent cannot be reached.
class SimpleMessage : public BaseMessage {
  public:
    using Completion = std::function<void(int32_t)>;

    // "POST" when the body is not empty, else "GET".
    SimpleMessage(std::string path, std::string body, Completion completion);

    std::string Path() override;
    void FillRequest(AgentRequest& request) override;
    void OnResponse(int32_t status, const ParsedData& reply) override;
    void OnErrorResponse(AgentEvents& events, const ParsedData& reply) override;
    int32_t ResultKind() override;
    void Reset() override;
    void OnResult(AgentEvents& events) override;
    void OnNotFound() override;
    bool OnAgentUnavailable() override;
    void OnComplete() override;

    int32_t resultCode() const { return resultCode_; }

  private:
    std::string path_;
    std::string method_;
    std::string body_;
    int32_t resultCode_ = 2400;
    Completion completion_;
};

}  // namespace Agent
