#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/pipe/pipe_connection.h"

// The client end of a named pipe.
namespace platform::pipe {

// How long Open waits for a busy pipe by default, as WaitNamedPipe is given by the agent client.
inline constexpr int kDefaultBusyWaitMs = 20000;

// Connects to a pipe name. ERROR_FILE_NOT_FOUND when nobody serves it. When every instance is
// taken, waits up to busyWaitMs for one (kErrorSemTimeout when none came free); with 0 it
// answers kErrorPipeBusy at once. The caller checks connection->Peer() to know the server.
uint32_t OpenPipe(std::string_view pipeName, std::unique_ptr<PipeConnection>* connection,
                  int busyWaitMs = kDefaultBusyWaitMs);

}  // namespace platform::pipe
