/*
 * Stores block data and its presence bits in one file and brings both back on a later open.
 * OpenPartialFile checks the space, tries for the lock and retries until Attach either adopts the
 * bitfield on disk or has RebuildHeader write a new one. WriteBlocks writes data first, then sets
 * bits in memory and widens a dirty span, which FlushBitfield sends to disk while the lock can be
 * had. Close compares the bitfield with a digest kept since opening and writes it whole if they
 * differ.
 */
#include "storage/partial_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/error/thread_error.h"
#include "core/file/directories.h"
#include "core/file/file.h"
#include "core/file/preallocate.h"
#include "core/hash/md5.h"
#include "core/time/time.h"
#include "storage/partial_header.h"
#include "storage/retry_sleep.h"
#include "storage/stack_ops.h"

namespace Zelvarn::Storage {

namespace {

constexpr uint32_t kPartialFileCategory = 22;
constexpr uint64_t kIoPiece = 1u << 30;
constexpr char kNoSpace[] = "Failed to create data archive - Insufficient disk space";

void BitfieldDigest(const std::vector<uint8_t>& bits, uint8_t out[16]) {
    static const uint8_t kNone = 0;  // a file of size 0 has no bitfield
    // An empty vector may return a null data pointer, so a zero-length hash gets the address of a
    // real byte.
    MD5(out, bits.empty() ? &kNone : bits.data(), bits.size());
}

}  // namespace

bool WriteAll(File::StreamRecord* stream, const void* buffer, uint64_t count, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        // Capping a piece at 1 GiB keeps the length within 32 bits: 2.5 GiB goes out as 1, 1 and
        // 0.5 GiB.
        const uint32_t piece = static_cast<uint32_t>(std::min(count, kIoPiece));
        if (!File::WriteAtSimple(piece, stream, bytes, offset)) return false;
        bytes += piece, offset += piece, count -= piece;
    }
    return true;
}

bool ReadAll(File::StreamRecord* stream, void* buffer, uint64_t count, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min(count, kIoPiece));
        if (!File::ReadAtAll(piece, stream, bytes, offset)) return false;
        bytes += piece, offset += piece, count -= piece;
    }
    return true;
}

bool SamePath(const File::StreamRecord* stream, const char* path) {
    if (!stream || !stream->path || !path) return false;
    const char* a = stream->path;
    for (; *a && *path; ++a, ++path) {
        const char x = *a == '\\' ? '/' : *a;
        const char y = *path == '\\' ? '/' : *path;
        if (x != y) return false;
    }
    return *a == 0 && *path == 0;
}

bool DiskCanHold(File::Layer* stack, const char* path, uint64_t totalSize) {
    const uint64_t extra = BitfieldBytes(totalSize, kBlockSize) + kHeaderSize;
    // Subtracting from the limit instead of adding to totalSize keeps the sum from wrapping for
    // sizes near UINT64_MAX.
    bool fits = totalSize <= uint64_t{INT64_MAX} - extra;  // the longest a file can be
    if (fits) {
        const uint64_t length = totalSize + extra;
        File::FileInfo info{};
        // Bytes the file already has need no new space; the cap at length keeps length - held from
        // going below zero.
        const uint64_t held = GetInfoOn(stack, path, &info) ? std::min(info.size, length) : 0;
        uint64_t free = 0;
        // If the free space cannot be found out, the file is taken to fit and a full disk shows up
        // at the first write.
        fits = !FreeSpaceOn(stack, path, &free) || length - held <= free;
    }
    if (!fits) {
        File::GetThreadError()->errorCode = File::kErrorDiskFull;
        File::AddError(11, kNoSpace, kPartialFileCategory);
    }
    return fits;
}

int64_t NewestErrorSequence() {
    const File::ErrorMessage* newest = File::GetThreadError()->messages;
    // With no messages yet, -1 makes a first message with sequence 0 count as newer.
    return newest ? int64_t{newest->sequence} : -1;
}

bool HasPartialFileMessageSince(int64_t sequence) {
    // The walk stops at the first message that is not newer than the mark, so it relies on the
    // list running from newest to oldest.
    for (const File::ErrorMessage* m = File::GetThreadError()->messages;
         m && int64_t{m->sequence} > sequence; m = m->next)
        if (m->category == kPartialFileCategory) return true;
    return false;
}

PartialFile::PartialFile(uint64_t totalSize, int32_t versionId, File::StreamRecord* data,
                         std::unique_ptr<PartialFileLock> lock)
    : PartialFileBase(totalSize, versionId, std::move(lock)),
      data_(data),
      lastFlush_(Time::TickMilliseconds()) {
    preallocate_.size = FileLength();
}

PartialFile::~PartialFile() {
    // Close comes before the release because its last flush needs the lock. After DetachLock there
    // is no lock here to release.
    if (closeOnDestruction_) Close();
    if (lock_) lock_->Release();
}

uint64_t PartialFile::FileLength() const {
    return totalSize_ + BitfieldBytes(totalSize_, kBlockSize) + kHeaderSize;
}

bool PartialFile::Attach() {
    if (attached_) return false;
    attached_ = true;
    const int64_t length = StreamLength(data_);
    if (length < 0) return false;
    // Data without bitfield or trailer is taken as complete: a 40,000-byte file is accepted whole
    // and grows to 40,025 bytes.
    if (static_cast<uint64_t>(length) == totalSize_) {
        SetAllPresent();
        return RebuildHeader();
    }
    const uint64_t bitfieldBytes = BitfieldBytes(totalSize_, kBlockSize);
    if (static_cast<uint64_t>(length) == FileLength()) {
        uint8_t trailer[kHeaderSize];
        std::vector<uint8_t> bits(bitfieldBytes);
        if (ReadAll(data_, trailer, kHeaderSize, totalSize_ + bitfieldBytes)) {
            auto header = ParseTrailer(std::span<const uint8_t, kHeaderSize>(trailer));
            if (header && HeaderFits(*header, totalSize_, versionId_) &&
                ReadAll(data_, bits.data(), bits.size(), totalSize_)) {
                AdoptBitfield(bits.data());
                // Taken after AdoptBitfield has cleared the spare bits, so Close compares like
                // with like and an unchanged file is not rewritten.
                BitfieldDigest(Bitfield(), digestAtOpen_);
                return true;
            }
        }
    }
    // The header is presence data: a lock whose holder is gone is taken over first.
    if (!lock_ || !lock_->ReadyToWrite()) return false;
    // Neither length nor trailer gave usable presence, so the file gets its full length and starts
    // with the bitfield still all zero.
    preallocate_ = File::PreallocateRequest{};
    preallocate_.size = FileLength();
    if (!File::Preallocate(&preallocate_, data_)) return false;
    return RebuildHeader();
}

bool PartialFile::RebuildHeader() {
    if (!lock_ || !lock_->ReadyToWrite()) return false;
    const uint64_t bitfieldBytes = BitfieldBytes(totalSize_, kBlockSize);
    const std::vector<uint8_t> bits = Bitfield();
    uint8_t trailer[kHeaderSize];
    WriteTrailer({totalSize_, versionId_, kBlockSize}, std::span<uint8_t, kHeaderSize>(trailer));
    // Cleared first, so that a disk-full code found below comes from these steps and not from an
    // earlier failure.
    File::GetThreadError()->errorCode = 0;
    const int64_t length = StreamLength(data_);
    bool ok = length >= 0;
    if (ok && static_cast<uint64_t>(length) != FileLength())
        ok = File::SetSize(data_, FileLength());
    ok = ok && WriteAll(data_, bits.data(), bits.size(), totalSize_) &&
         WriteAll(data_, trailer, kHeaderSize, totalSize_ + bitfieldBytes) && File::Flush(data_);
    if (ok) {
        BitfieldDigest(bits, digestAtOpen_);
        lock_->Refresh();
        return true;
    }
    if (File::GetThreadError()->errorCode == File::kErrorDiskFull)
        File::AddError(11, kNoSpace, kPartialFileCategory);
    // This message's category ends the retries in OpenPartialFile. A missing lock returns earlier
    // without such a message, so that case is tried again.
    File::AddError(0, "Storage::PartialFile::RebuildHeader - Failed to write to disk",
                   kPartialFileCategory);
    return false;
}

bool PartialFile::Read(void* buffer, uint64_t offset, uint64_t size) {
    return ReadPresent(data_, buffer, offset, size);
}

bool PartialFile::WriteBlocks(const void* buffer, uint64_t offset, uint64_t count) {
    if (!WriteFits(offset, count)) return false;
    // Returning here keeps offset + count - 1 below from wrapping when both are zero.
    if (count == 0) return true;
    if (!WriteAll(data_, buffer, count, offset)) return false;
    const uint64_t first = offset / blockSize_;
    const uint64_t last = (offset + count - 1) / blockSize_;
    // Bits are set after the data is written, so a reader that sees a block as present finds its
    // bytes in the file.
    SetBlocks(first, last);
    OnBlocksChanged(first, last);
    if (Time::TickMilliseconds() - lastFlush_ >= kBitfieldFlushMilliseconds) return FlushBitfield();
    return true;
}

void PartialFile::OnBlocksChanged(uint64_t first, uint64_t last) {
    // One span covers all changes, with -1 for none: writing block 2 and then block 9 leaves 2 to
    // 9 dirty, and the bytes between are written too.
    if (dirtyFirst_ < 0 || static_cast<int64_t>(first) < dirtyFirst_)
        dirtyFirst_ = static_cast<int64_t>(first);
    if (static_cast<int64_t>(last) > dirtyLast_) dirtyLast_ = static_cast<int64_t>(last);
}

bool PartialFile::WritePresence(uint64_t first, uint64_t last) {
    // Without the lock the bits stay in memory and the call still succeeds, so streaming goes on.
    // FlushBitfield then clears its span; the digest check in Close gives those bits another
    // chance.
    if (!lock_ || !lock_->ReadyToWrite()) return true;
    // The data goes to disk before the bits that claim it.
    if (!File::Flush(data_)) return false;
    const std::vector<uint8_t> bits = Bitfield();
    const uint64_t from = first / 8;
    // Blocks become byte positions: blocks 3 to 17 lie in bytes 0 to 2, so three bytes are
    // written, starting at totalSize_.
    const uint64_t to = std::min<uint64_t>(last / 8, bits.size() - 1);
    if (!WriteAll(data_, bits.data() + from, to - from + 1, totalSize_ + from)) return false;
    lock_->Refresh();
    return true;
}

bool PartialFile::FlushBitfield() {
    if (dirtyFirst_ < 0 || blocks_ == 0) return true;
    if (!WritePresence(static_cast<uint64_t>(dirtyFirst_), static_cast<uint64_t>(dirtyLast_)))
        return false;
    // Reset only after success, so a failed flush leaves the span for the next one.
    dirtyFirst_ = dirtyLast_ = -1;
    lastFlush_ = Time::TickMilliseconds();
    return true;
}

void PartialFile::Close() {
    if (!opened_) return;
    uint8_t digest[16];
    BitfieldDigest(Bitfield(), digest);
    if (memcmp(digest, digestAtOpen_, 16) != 0 && blocks_ > 0) {
        // The digest tells that something changed since opening but not where, so the span is set
        // to all blocks.
        dirtyFirst_ = 0;
        dirtyLast_ = static_cast<int64_t>(blocks_ - 1);
        FlushBitfield();
    }
    File::Close(data_);
    data_ = nullptr;
    opened_ = false;
}

bool PartialFile::Matches(const char* path, uint64_t size, int32_t versionId) const {
    return MatchesData(data_, path, size, versionId);
}

std::unique_ptr<PartialFile> OpenPartialFile(File::Layer* stack, const char* path,
                                             uint64_t totalSize, int32_t versionId) {
    if (!File::EnsureParentDirectory(path)) return nullptr;
    // Before the bitfield is made: its size follows the total size.
    if (!DiskCanHold(stack, path, totalSize)) return nullptr;
    File::LayerRef stackRef;
    stackRef.Assign(stack);
    auto lock = std::make_unique<PartialFileLock>(stackRef, std::string(path) + ".lock");
    // The result is not checked: a file with a fitting trailer opens without the lock, and Attach
    // asks for it again if it must write a header.
    lock->Take();
    for (uint32_t delay : kOpenRetryDelays) {
        const int64_t sequence = NewestErrorSequence();
        if (File::StreamRecord* data = OpenOn(stack, path, File::kOpenPartialData)) {
            auto file = std::make_unique<PartialFile>(totalSize, versionId, data, std::move(lock));
            if (file->Attach()) {
                file->MarkOpened();
                file->CloseOnDestruction();
                return file;
            }
            // The lock is taken out before the failed file is destroyed; otherwise its destructor
            // would release it and the next attempt would start without one.
            lock = file->DetachLock();
            File::Close(data);
            file.reset();
            if (HasPartialFileMessageSince(sequence)) return nullptr;
        }
        // Also runs after the tenth failure, so ten failed attempts ask for 55.6 seconds of
        // waiting in total.
        RetrySleepFor(delay);
    }
    return nullptr;
}

}  // namespace Zelvarn::Storage
