#pragma once

#include <cstdint>

#include "trovik/archive_record.h"

namespace System_Trovik {
class FileObject;
}

// Changing an archive opened writable: the preparation for its first change, new hash and
// block entries, deletes, and the hash table's size.
namespace Zelvarn::Trovik {

// Saves the write-cache backup, computes the end of data, takes the name table for the
// session, removes the special members and zeroes the header's magic until the write-back
// rewrites it. False without the writable flag, or when the backup cannot be saved (then
// nothing is changed).
bool MakeArchiveWritable(ArchiveRecord* archive);

// Puts a name's hash entry into a free slot (growing the table once when it is full) and
// appends its block entry.
bool AddHashTableEntry(ArchiveRecord* archive, const char* name, const ArchiveBlockEntry& entry,
                       uint32_t blockIndex);
// Rebuilds the hash table with newSize slots from the live entries; every entry needs its
// name in a complete name table.
bool GrowHashTable(ArchiveRecord* archive, uint32_t newSize);
// Removes a name: its slot, its name-table entry, its exists bit; its space goes back when
// it ends the data.
bool DeleteHashEntry(ArchiveRecord* archive, const char* name);
// The slot count the write-back uses for the archive's block count.
uint32_t GetHashTableSizeForWrite(const ArchiveRecord* archive);

// Stores a member's entry in its archive's block table.
bool StoreBlockEntry(System_Trovik::FileObject* member);

}  // namespace Zelvarn::Trovik
