#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "agent/transport/agent_request.h"
#include "agent/transport/named_pipe_client.h"

namespace Agent {

// One pipe message: method NUL path NUL, "name:value\n" per header in name order, NUL, the
// body's bytes, NUL.
void SerializePipeRequest(const AgentRequest& request, std::string& out);

// One exchange over the pipe, first by the name the request's pipe choice gives, then once by
// the other name (the choice stays flipped in the request). 0 on success.
int SendAgentPipeRequest(AgentRequest& request, AgentResponse& response);

}  // namespace Agent

namespace Transport {

// Sends one serialised request and assembles the reply: a 4-byte little-endian status, then
// the body with one trailing NUL dropped. A reply under 4 bytes, or above the reply cap, is
// refused.
class ClientDispatcher : public Zelvarn::NamedPipe::Dispatcher {
  public:
    // stopped, when given and set, is asked before every read.
    ClientDispatcher(std::string request, Agent::AgentResponse* response,
                     const std::string* pipeName,
                     const std::function<bool()>* stopped = nullptr);

    bool OnData(const char* piece, size_t length, bool complete) override;
    void GetNextMessage(std::string& out) override;
    bool HasMore() override { return more_; }
    std::string GetPipeName() override { return *pipeName_; }
    void Log(const char*, ...) override {}
    bool Stopping() override { return stopped_ && *stopped_ && (*stopped_)(); }

  private:
    bool more_ = true;
    std::string reply_;
    std::deque<std::string> outgoing_;
    Agent::AgentResponse* response_;
    const std::string* pipeName_;
    const std::function<bool()>* stopped_;
};

}  // namespace Transport
