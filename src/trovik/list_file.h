#pragma once

#include <functional>
#include <string_view>

#include "trovik/archive_record.h"

namespace Zelvarn::Trovik {

// Reads "(listfile)" once into the archive's list of names. False when it cannot be read
// (a missing listfile included).
bool ReadListFile(ArchiveRecord* archive);

// Calls back for every listed name: the runs of bytes ended by CR or LF (CR LF is one end);
// a last run without an end, empty runs and names longer than a member name can be are no
// names. Stops when the callback answers false; answers whether it ran to the end.
bool ForEachListedName(const ArchiveRecord& archive,
                       const std::function<bool(std::string_view name)>& callback);

// The name table: built by the first acquirer, emptied when the last one releases it.
// AcquireListFile answers whether the table is complete (every live entry has a name).
bool AcquireListFile(ArchiveRecord* archive);
void ReleaseListFile(ArchiveRecord* archive);

}  // namespace Zelvarn::Trovik
