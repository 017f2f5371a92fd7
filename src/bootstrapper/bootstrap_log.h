#pragma once

#include "log/record.h"
#include "log/source.h"

// The log levels and source of the state machine's lines.
namespace Bootstrapper::bootstrap_log {

inline constexpr int kDebug = 1;
inline constexpr int kInfo = 2;
inline constexpr int kWarning = 3;
inline constexpr int kError = 4;

inline const hlvn::log::Source& Log() {
    return hlvn::log::GetMainSource();
}

}  // namespace Bootstrapper::bootstrap_log
