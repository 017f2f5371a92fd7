#pragma once

#include <cstdint>

#include "trovik/archive_format.h"

namespace Zelvarn::Trovik {

// Fills the version-3 fields of a version 0 or 1 header, so later code reads one layout.
void UpgradeArchiveHeader(ArchiveHeader* header);

// Accepts a header found in a storage of storageSize bytes: the version's header size, then
// (after relabelling version 2 as 1 and upgrading) table positions that lie in order and
// inside the storage.
bool ValidateArchiveHeader(ArchiveHeader* header, uint64_t storageSize);

}  // namespace Zelvarn::Trovik
