#pragma once

#include <cstdint>

#include "platform/file/win_error.h"

// The Windows errors that named-pipe calls give, as this layer reports them. Missing and
// access-denied pipes use the file layer's numbers (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED).
namespace platform::pipe {

inline constexpr uint32_t kErrorBrokenPipe = 109;       // the other end closed (read)
inline constexpr uint32_t kErrorSemTimeout = 121;       // a wait for the pipe or a message ran out
inline constexpr uint32_t kErrorInvalidName = 123;      // not a "\\.\pipe\" name
inline constexpr uint32_t kErrorBadPipe = 230;          // the bytes on the pipe are not our framing
inline constexpr uint32_t kErrorPipeBusy = 231;         // every instance is taken
inline constexpr uint32_t kErrorNoData = 232;           // the other end closed (write)
inline constexpr uint32_t kErrorPipeNotConnected = 233; // the connection is already closed
inline constexpr uint32_t kErrorMoreData = 234;         // the message goes on past this piece

}  // namespace platform::pipe
