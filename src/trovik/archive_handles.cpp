/*
 * Maps archive handles to records through a fixed array of slots, using atomic operations instead
 * of a lock. A slot's reference word is 0 when free, positive while in use and negative while one
 * thread sets it up or destroys its record. Lookups compare the whole handle, since a slot is
 * reused by later archives. ArchiveLock pairs a counted reference with the record's own lock.
 */
#include "trovik/archive_handles.h"

#include <algorithm>

#include "trovik/deletion_trace.h"
#include "trovik/trovik_error.h"
#include "trovik/trovik_globals.h"

namespace Zelvarn::Trovik {
namespace {

// Lets a delete hook reopen its own archive by handle while other threads see it as gone.
thread_local int t_destructionDepth = 0;

HandleSlot& SlotOf(ArchiveHandle handle) {
    return GetTrovikGlobals().slots[handle & 0xFF];
}

// The caller must have claimed the reference word. The hook runs before the parent is released, so
// a view's parent is still there for it; a failure of either makes the result false but stops
// nothing.
bool DestroyArchive(ArchiveRecord* archive, HandleSlot& slot) {
    bool ok = true;
    ++t_destructionDepth;
    if (archive->deleteHook) ok = archive->deleteHook(archive) && ok;
    if (archive->parent) {
        ArchiveRecord* parent = GetArchivePtr(archive->parent, false);
        ok = (parent && ReleaseArchive(parent)) && ok;
    }
    --t_destructionDepth;

    WriteDeletionTrace(archive->name);

    slot.archive.store(nullptr);
    delete archive;
    slot.handle.store(0);
    slot.closed.store(0);
    // Cleared last, because 0 lets AllocateArchiveHandle take the slot; this also wipes increments
    // left by late lookups.
    slot.references.store(0);
    return ok;
}

}  // namespace

bool InsideArchiveDestruction() {
    return t_destructionDepth > 0;
}

bool AllocateArchiveHandle(ArchiveRecord* archive) {
    TrovikGlobals& globals = GetTrovikGlobals();
    for (uint32_t attempt = 0; attempt < kHandleSlotCount; ++attempt) {
        const uint32_t index = (globals.rotatingSlot.fetch_add(1) + 1) & 0xFF;
        HandleSlot& slot = globals.slots[index];
        int32_t expected = 0;
        // The load skips busy slots cheaply; the exchange decides between threads that want the
        // same free slot.
        if (slot.references.load() != 0 ||
            !slot.references.compare_exchange_strong(expected, kClaimMark))
            continue;
        slot.archive.store(archive);
        const ArchiveHandle handle =
            archive->priority > 0xFFFF
                ? 0
                : MakeArchiveHandle(archive->priority, archive->sequence, index);
        slot.handle.store(handle);
        archive->handle = handle;
        slot.closed.store(0);
        // Opens the slot to lookups, so it comes after the other fields. Until then the word is
        // negative and a lookup from another thread fails.
        slot.references.store(1);
        return true;
    }
    return false;
}

// Nothing checks for a free or claimed slot, so the caller must already hold a reference.
void AddArchiveReference(ArchiveRecord* archive) {
    SlotOf(archive->handle).references.fetch_add(1);
}

bool ReleaseArchive(ArchiveRecord* archive) {
    HandleSlot& slot = SlotOf(archive->handle);
    for (;;) {
        int32_t references = slot.references.load();
        if (references >= 0 || t_destructionDepth == 0) {
            if (references > 1) {
                if (slot.references.compare_exchange_weak(references, references - 1)) return true;
                continue;
            }
            // Nothing this thread could own: the slot is free or being destroyed elsewhere.
            if (references < 1) return false;
            // Swapping 1 for the mark lets a single thread destroy the record. If a lookup adds a
            // reference first, the exchange fails and the loop reads the count again.
            if (slot.references.compare_exchange_weak(references, kClaimMark))
                return DestroyArchive(archive, slot);
            continue;
        }
        // A nested use taken during this thread's destruction of the archive.
        if (slot.references.compare_exchange_weak(references, references - 1)) return true;
    }
}

ArchiveRecord* GetArchivePtr(ArchiveHandle handle, bool takeReference) {
    if (handle == 0) return nullptr;
    HandleSlot& slot = SlotOf(handle);
    ArchiveRecord* result = nullptr;
    if (slot.handle.load() == handle) {
        if (!takeReference) {
            result = slot.archive.load();
        } else {
            // The slot may change hands between the check above and this increment, so the handle
            // is compared again afterwards.
            const int32_t old = slot.references.fetch_add(1);
            if (old < 0) {
                // The increment on a claimed word stays; the destruction clears the word.
                if (t_destructionDepth > 0) result = slot.archive.load();
            } else if (slot.handle.load() == handle) {
                result = slot.archive.load();
            } else if (ArchiveRecord* other = slot.archive.load()) {
                // The increment landed on another archive and may by now be its last reference, so
                // it needs a full release.
                ReleaseArchive(other);
            } else {
                slot.references.fetch_sub(1);
            }
        }
    }
    if (!result) AddArchiveError(kErrorInvalidHandle, "GetArchivePtr - QFILE_ERROR_INVALID_HANDLE");
    return result;
}

ArchivePtr GetArchiveRef(ArchiveHandle handle) {
    return ArchivePtr::Adopt(GetArchivePtr(handle, true));
}

// With a buffer, which needs room for kHandleSlotCount handles, returns the number written. No
// references are taken, so a listed handle may be stale when used.
uint32_t ListArchiveHandles(ArchiveHandle* out) {
    if (!out) return kHandleSlotCount;
    TrovikGlobals& globals = GetTrovikGlobals();
    uint32_t count = 0;
    for (HandleSlot& slot : globals.slots) {
        if (slot.references.load() == 0) continue;
        const ArchiveHandle handle = slot.handle.load();
        if (handle != 0) out[count++] = handle;
    }
    std::sort(out, out + count, [](ArchiveHandle a, ArchiveHandle b) { return a > b; });
    return count;
}

bool MarkArchiveClosed(ArchiveRecord* archive) {
    HandleSlot& slot = SlotOf(archive->handle);
    int32_t closed = slot.closed.load();
    while (closed != kClosedMark) {
        if (slot.closed.compare_exchange_weak(closed, kClosedMark)) return true;
    }
    return false;
}

ArchiveLock::ArchiveLock(ArchiveHandle handle, bool lock) : archive_(GetArchiveRef(handle)) {
    if (lock) Lock();
}

ArchiveLock::~ArchiveLock() {
    Unlock();
}

void ArchiveLock::Lock() {
    if (locked_ || !archive_) return;
    archive_->lock.Enter();
    locked_ = true;
}

void ArchiveLock::Unlock() {
    if (!locked_) return;
    archive_->lock.Leave();
    locked_ = false;
}

// Unlocks while archive_ still names the old record. With a bad new handle the object ends up
// empty and unlocked.
void ArchiveLock::Reset(ArchiveHandle handle) {
    const bool wasLocked = locked_;
    Unlock();
    archive_ = GetArchiveRef(handle);
    if (wasLocked) Lock();
}

ArchivePtr ArchiveLock::TakeReference() {
    Unlock();
    return std::move(archive_);
}

}  // namespace Zelvarn::Trovik
