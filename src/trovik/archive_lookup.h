#pragma once

#include <cstdint>

#include "trovik/archive_ptr.h"
#include "trovik/archive_record.h"

namespace Zelvarn::Trovik {

// The hash slot of a name in the archive's classic hash table, or -1. Prefers the entry of
// the archive's lookup locale and platform; with fallback, takes a neutral one instead.
int64_t FindHashEntry(ArchiveRecord* archive, const char* name, bool fallback);

// Looks a name up: loose files first with file flags 1 or 2, then one archive, or (handle 0,
// or flag 0x1000) all open archives from the highest priority and newest down. Results are
// LookupResult values. For members, delete markers and loose files below a folder archive
// the holding archive comes back with a reference; loose paths go to loosePath (260 bytes).
int GetFileBlockEntry(ArchiveHandle handle, const char* name, const uint8_t* md5, uint32_t flags,
                      ArchiveHandle* outHandle, ArchivePtr* outArchive, uint32_t* outBlockIndex,
                      char* loosePath, int64_t expectedStoredSize);

// A loose path for a relative name: below the base folder. False when it does not fit.
bool BuildLoosePath(const char* name, bool baseNameOnly, char* out);

}  // namespace Zelvarn::Trovik
