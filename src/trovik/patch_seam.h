#pragma once

#include "trovik/io_stack.h"

// The patch units of the member stack (the patch header check 0x200 and the delta
// resolution 0x400) come from the patch-member code, which installs them before any patch
// member is opened. Until then both are stand-ins whose open fails, so a patch member never
// reads back as its raw patch bytes.
namespace System_Trovik {

// Null restores the stand-in. Stacks built earlier keep the tables they were built with.
void SetPatchUnits(const UnitTable* patchHeaderUnit, const UnitTable* patchUnit);
const UnitTable& PatchHeaderUnit();
const UnitTable& PatchUnit();

}  // namespace System_Trovik
