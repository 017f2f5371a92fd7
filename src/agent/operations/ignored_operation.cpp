/*
 * Sets up an operation that starts idle with cancelExempt set.
 */
#include "agent/operations/ignored_operation.h"

#include <utility>

namespace Agent {

IgnoredOperation::IgnoredOperation(std::string uidText) : Operation(std::move(uidText), kPhaseIdle) {
    cancelExempt = true;
}

}  // namespace Agent
