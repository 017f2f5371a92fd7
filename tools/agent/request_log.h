#pragma once

#include <cstdint>

#include "../services/request_log.h"

// The agent's request log: one JSON line per request, appended whole.
namespace agent {

using services::RequestLog;

// Microseconds since 1970-01-01 UTC.
int64_t UnixMicroseconds();

}  // namespace agent
