/*
 * Holds a replaceable pointer for each of the two patch unit tables; the getters load their
 * pointer once and fall back to the real table on null, so a concurrent reset cannot cause a null
 * dereference.
 */
#include "trovik/patch_seam.h"

#include <atomic>

#include "trovik/patch_member.h"

namespace System_Trovik {
namespace {

std::atomic<const UnitTable*> g_header{nullptr};
std::atomic<const UnitTable*> g_patch{nullptr};

}  // namespace

void SetPatchUnits(const UnitTable* patchHeaderUnit, const UnitTable* patchUnit) {
    g_header.store(patchHeaderUnit);
    g_patch.store(patchUnit);
}

const UnitTable& PatchHeaderUnit() {
    const UnitTable* table = g_header.load();
    return table ? *table : RealPatchHeaderUnit();
}

const UnitTable& PatchUnit() {
    const UnitTable* table = g_patch.load();
    return table ? *table : RealPatchUnit();
}

}  // namespace System_Trovik
