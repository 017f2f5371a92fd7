#pragma once

#include "agent/messages/base_message.h"
#include "agent/messages/message_host.h"

namespace Agent {

// Restarts of one kind (transport failure, 401, 404 that starts over) allowed in one run; the
// pause before the n-th is 100 ms << n. Past them the run ends and the message's policy
// tries again later.
inline constexpr int32_t kMaxRestartsPerRun = 3;
inline constexpr uint32_t kFirstRestartPauseMs = 100;

// One step of the message's state machine; true when the message is done.
bool RunMessageStep(MessageHost& host, BaseMessage& message);

// Drives the message to its end (or until the host stops). Never throws: a failure to reach
// the agent is reported as error 1 or 2 with target "agent", any other exception as 2999,
// and the run ends.
void RunMessage(MessageHost& host, BaseMessage& message);

}  // namespace Agent
