#pragma once

#include <string>

#include "agent/policy/policy_handler.h"
#include "agent/records/game_data.h"
#include "core/util/scoped.h"

namespace Agent {

// What operations need of the game they belong to.
class GameView {
  public:
    virtual ~GameView() = default;
    virtual std::string Uid() = 0;
    virtual Scoped<GameData> Data() = 0;
    // The scheduler the game's policies live in.
    virtual Scoped<PolicyHandler> Policies() = 0;
};

}  // namespace Agent
