#pragma once

#include <cstdint>

// The sleeps between retries of the storage and streaming code; tests replace them so that
// waits of seconds or minutes take no time.
namespace Zelvarn::Storage {

using RetrySleep = void (*)(uint32_t milliseconds);
// Null restores the real sleep.
void SetRetrySleep(RetrySleep sleep);
void RetrySleepFor(uint32_t milliseconds);

}  // namespace Zelvarn::Storage
