#pragma once

#include <cstdint>

namespace System_Trovik {

// Bytes per sector of the volume holding a path, 0 when unknown. No platform call answers
// this yet, so the default answers 0 and the unit aligns to 64 KiB, which suits every
// volume; tests install their own answer.
using SectorSizeQuery = uint32_t (*)(const char* path);
void SetSectorSizeQuery(SectorSizeQuery query);

}  // namespace System_Trovik
