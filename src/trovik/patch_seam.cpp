#include "trovik/patch_seam.h"

#include <atomic>

#include "trovik/file_object.h"
#include "trovik/trovik_error.h"

namespace System_Trovik {
namespace {

bool RefusePatchMember(const StackLayer*, IoRequest* request) {
    Zelvarn::Trovik::AddArchiveError(
        Zelvarn::Trovik::kErrorPatch, "%s - patch members are not supported - %s",
        "System_Trovik::ReadAndInitializeMetadata", request->file ? request->file->name() : "");
    return false;
}

constexpr UnitTable kStandInHeader = {kUnitPatchHeader, {&RefusePatchMember}};
constexpr UnitTable kStandInPatch = {kUnitPatch, {&RefusePatchMember}};

std::atomic<const UnitTable*> g_header{nullptr};
std::atomic<const UnitTable*> g_patch{nullptr};

}  // namespace

void SetPatchUnits(const UnitTable* patchHeaderUnit, const UnitTable* patchUnit) {
    g_header.store(patchHeaderUnit);
    g_patch.store(patchUnit);
}

const UnitTable& PatchHeaderUnit() {
    const UnitTable* table = g_header.load();
    return table ? *table : kStandInHeader;
}

const UnitTable& PatchUnit() {
    const UnitTable* table = g_patch.load();
    return table ? *table : kStandInPatch;
}

}  // namespace System_Trovik
