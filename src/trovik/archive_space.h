#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

// Where new member data and tables go in a writable archive: the end of data, the bytes
// reserved for members being created, and the free extents that deleted members left. All
// positions are relative to the archive header; sizes of member data count with their MD5
// trailer when the archive has a raw chunk size.
namespace Zelvarn::Trovik {

struct ArchiveRecord;

inline constexpr uint64_t kUnplaced = UINT64_MAX;

struct ArchiveSpace {
    std::mutex lock;
    uint64_t endOfData = kUnplaced;  // all ones until computed
    uint64_t reserved = 0;
    // Free extents by their bytes with trailer; each names the block whose space it is (its
    // data position is the extent's start, its stored size the extent's capacity).
    std::multimap<uint64_t, uint32_t> freeExtents;
    // The member appending at the end of data: from its first physical write to its commit
    // nothing else may take the end.
    const void* appender = nullptr;
    std::thread::id appenderThread;
    std::condition_variable appenderDone;
    // The end of data never moves below this while a write-back backup is live: the bytes
    // below it are not in the backup, so the old archive still needs them.
    uint64_t floor = 0;
};

// The data size d whose bytes with trailer are exactly total; false when none fits.
bool SplitMD5(uint32_t chunkSize, uint64_t total, uint64_t* dataSize);

// Computes the end of data and the free extents once, from the block table.
void InitEndOfData(ArchiveRecord* archive, uint64_t headerSize);
void BuildFreeList(ArchiveRecord* archive);

// Counts size (with its trailer) against the free-space estimate.
bool Reserve(ArchiveRecord* archive, uint64_t size);

// A position for size bytes (with trailer unless raw): a free extent when allowed and one
// fits, else the end of data. False when the end is taken by an appending member of the
// calling thread.
bool AllocateSpace(ArchiveRecord* archive, uint64_t size, bool allowFreeExtents, bool raw,
                   uint64_t* position);

// Gives back planned - used bytes when they end the data.
void TrimEnd(ArchiveRecord* archive, uint64_t position, uint64_t planned, uint64_t used, bool raw);

// The end of data for a member that appends sector by sector; the end stays its own until
// CommitReservation. Waits while another thread's member appends; false when one of the
// calling thread's does.
bool TakeEndOfData(ArchiveRecord* archive, const void* owner, uint64_t* position);
// Moves the end behind the member's stored bytes and lets the next appender go.
void CommitReservation(ArchiveRecord* archive, const void* owner, uint64_t storedSize,
                       uint64_t fileSize);

}  // namespace Zelvarn::Trovik
