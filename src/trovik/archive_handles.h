#pragma once

#include <cstdint>

#include "trovik/archive_ptr.h"
#include "trovik/archive_record.h"

namespace Zelvarn::Trovik {

// Claims a free slot for the archive and gives it its handle (slot reference word 1, which
// is the caller's open reference). False after 256 tries.
bool AllocateArchiveHandle(ArchiveRecord* archive);

// The archive of a handle; null for 0 (silently) and for a stale or foreign handle (with an
// error). With takeReference the caller owns one reference (release with ReleaseArchive).
ArchiveRecord* GetArchivePtr(ArchiveHandle handle, bool takeReference);
// GetArchivePtr with a reference, owned by the result.
ArchivePtr GetArchiveRef(ArchiveHandle handle);

// The handles of all used slots in descending order (highest priority, then newest, first);
// with a null array only the table's size (256).
uint32_t ListArchiveHandles(ArchiveHandle* out);

// Marks the slot closed; false when it was closed already.
bool MarkArchiveClosed(ArchiveRecord* archive);

// Holds a reference and, once locked, the archive lock.
class ArchiveLock {
  public:
    explicit ArchiveLock(ArchiveHandle handle, bool lock = false);
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    void Lock();
    void Unlock();
    // Re-points at another archive, keeping the locked state.
    void Reset(ArchiveHandle handle);

    ArchiveRecord* get() const { return archive_.get(); }
    ArchiveRecord* operator->() const { return archive_.get(); }
    explicit operator bool() const { return static_cast<bool>(archive_); }
    // Hands the reference over (the lock, when held, is left).
    ArchivePtr TakeReference();

  private:
    ArchivePtr archive_;
    bool locked_ = false;
};

// True on a thread that is inside an archive destruction.
bool InsideArchiveDestruction();

}  // namespace Zelvarn::Trovik
