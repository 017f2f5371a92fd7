#pragma once

#include <cstdint>

// Locked operations on plain 32-bit words; every one is a full barrier.
namespace Zelvarn::System {

// True when *target held expected (it now holds desired); otherwise *target is unchanged.
bool AtomicCompareExchange(int32_t expected, int32_t desired, int32_t* target);
// Answer the new value.
int32_t AtomicIncrement(int32_t* target);
int32_t AtomicDecrement(int32_t* target);

}  // namespace Zelvarn::System
