#pragma once

#include "trovik/io_stack.h"

// The patch units of the member stack (the patch header check 0x200 and the delta
// resolution 0x400): the patch-member units unless a test installs others.
namespace System_Trovik {

// Null restores the patch-member units. Stacks built earlier keep the tables they were built with.
void SetPatchUnits(const UnitTable* patchHeaderUnit, const UnitTable* patchUnit);
const UnitTable& PatchHeaderUnit();
const UnitTable& PatchUnit();

}  // namespace System_Trovik
