#pragma once

#include "trovik/archive_record.h"

// The write-back at the last release of an archive that was changed: "(listfile)",
// "(attributes)", the tables and the header, in an order that leaves the old archive (through
// its backup) or the new one readable at every step.
namespace Zelvarn::Trovik {

// The delete hook of a writable archive. On success the write-cache backup is deleted; on a
// failure it stays, so the next open puts the old archive back.
bool WriteArchiveChanges(ArchiveRecord* archive);

// The points a write-back passes, in order.
enum class WriteBackStep {
    kMagicZeroed,  // the preparation for the first change is done
    kListFile,
    kAttributes,
    kBitPackedTables,
    kHashTable,
    kBlockTable,
    kHiBlockTable,
    kHeader,
    kSizeChange,
    kFlush,
};

// Called at each step, for tests that stop a write-back half way; null for none.
using WriteBackProbe = void (*)(WriteBackStep step);
void SetWriteBackProbe(WriteBackProbe probe);
void ReportWriteBackStep(WriteBackStep step);

}  // namespace Zelvarn::Trovik
