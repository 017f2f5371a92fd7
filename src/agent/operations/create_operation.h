#pragma once

#include "agent/operations/game_view.h"
#include "agent/operations/operation.h"
#include "core/util/scoped.h"

namespace Agent {

// The operation of the type for the game, registered with the game's scheduler. A new one
// starts the work (phase 0), otherwise it follows work the agent already runs (phase 1).
Scoped<Operation> CreateOperation(GameView& game, AgentOpType type, bool isNew);

}  // namespace Agent
