#pragma once

#include "trovik/archive_record.h"

namespace Zelvarn::Trovik {

// Reads "(attributes)" into the block entries (or, with bit-packed tables, into the arrays
// the open flags keep). A missing member is no failure; one that exists but cannot be read
// or whose sizes do not add up is.
bool ReadAttributeFile(ArchiveRecord* archive, bool requireLocal);

}  // namespace Zelvarn::Trovik
