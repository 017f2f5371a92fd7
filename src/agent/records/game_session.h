#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/ref_counted.h"
#include "json/elements.h"

namespace Agent {

// A game the agent started for a launch request.
class GameSession : public Zelvarn::Lock::RefCounted {
  public:
    uint32_t pid = 0;  // the agent's id of the started process
    std::string launchPath;
    std::vector<std::string> launchArguments;

    // False without "pid"; otherwise reads the path and appends the "launch_arguments" text
    // (empty when missing) to the argument list.
    static bool Update(const json::Object& object, GameSession& session);
};

}  // namespace Agent
