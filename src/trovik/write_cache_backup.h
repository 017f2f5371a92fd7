#pragma once

#include <cstdint>

namespace Zelvarn::Trovik {

// The backup an archive's write-back leaves beside it ("<archive>.writeCacheBackup") until
// the new header and tables are in place. Positions are storage positions.
struct WriteCacheBackupHead {
    uint64_t headerPosition;
    uint32_t headerBytes;
    uint32_t reserved0;
    uint64_t tailPosition;
    uint32_t tailBytes;
    uint32_t reserved1;
};
static_assert(sizeof(WriteCacheBackupHead) == 32);

inline constexpr char kWriteCacheBackupSuffix[] = ".writeCacheBackup";

// Before an archive file is opened: puts back the header and tail bytes a valid backup holds
// and cuts the storage to its old end; then deletes the backup. A backup whose size or MD5
// does not match is deleted unused; one whose copy back fails, or whose storage cannot be
// read, is kept for the next open. A backup taken from another archive than the one now
// under the name (its header differs beyond the magic, or the file ends before the tail) is
// left alone, with a diagnostic, and nothing is restored.
bool RestoreWriteCacheBackup(const char* storagePath);

struct ArchiveRecord;

// Before the first change of a writable archive: saves its header and its tail (from the
// lowest of its special members and tables to its end) beside it, flushed. *tailPosition
// receives the tail's storage position. False, with no backup left, when it cannot be
// made, also for a tail of 4 GiB or more, which the backup's 32-bit count cannot hold.
bool SaveWriteCacheBackup(ArchiveRecord* archive, uint64_t* tailPosition);
void DeleteWriteCacheBackup(const char* storagePath);

}  // namespace Zelvarn::Trovik
