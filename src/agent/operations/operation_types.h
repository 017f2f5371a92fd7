#pragma once

#include <cstdint>
#include <string_view>

#include "agent/events/operation_kinds.h"

namespace Agent {

// The type of a text in the agent's "operations" list; exact, letter case included.
AgentOpType ParseOperationType(std::string_view text);

// Phases of an operation.
enum OperationPhase : int32_t {
    kPhaseNew = 0,
    kPhaseAdopted = 1,
    kPhaseForm = 2,
    kPhasePolling = 3,
    kPhaseIdle = 5,
    kPhaseFailed = 6,
    kPhaseCancelling = 7,
};

// What a reply changed; any bit makes the run report.
enum OperationChange : uint32_t {
    kChangeGameRecord = 0x1,
    kChangeProgress = 0x2,
    kChangePlayable = 0x4,
    kChangeFormAccepted = 0x8,
    kChangeReport = 0x10,
};

}  // namespace Agent
