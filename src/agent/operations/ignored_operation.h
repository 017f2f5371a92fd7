#pragma once

#include <string>

#include "agent/operations/operation.h"

namespace Agent {

// Work of the agent this client does not follow; created idle, never sends.
class IgnoredOperation : public Operation {
  public:
    explicit IgnoredOperation(std::string uid);

    std::string Name() override { return "Ignored"; }
    std::string Path() override { return {}; }
    void Report(AgentEvents&) override {}
};

}  // namespace Agent
