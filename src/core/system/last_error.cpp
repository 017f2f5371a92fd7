/*
 * Keeps one error value per thread, so threads never overwrite each other's.
 */
#include "core/system/last_error.h"

namespace Zelvarn::System {
namespace {

thread_local uint32_t t_lastError = 0;

}  // namespace

uint32_t GetLastError() {
    return t_lastError;
}

void SetLastError(uint32_t error) {
    t_lastError = error;
}

}  // namespace Zelvarn::System
