/*
 * Keeps a side file from which a half-changed archive can be put back. SaveWriteCacheBackup copies
 * the archive header and the tail, the bytes from the lowest position the write-back may overwrite
 * up to the archive's end. The file holds a head with positions and lengths, the header bytes, the
 * tail bytes and an MD5 digest of all before it. RestoreWriteCacheBackup checks that digest,
 * compares the saved header with the storage, and only on a match copies the bytes back and
 * deletes the file.
 */
#include "trovik/write_cache_backup.h"

#include <cstring>
#include <string>

#include "core/file/file.h"
#include "core/hash/md5.h"
#include "trovik/archive_format.h"
#include "trovik/archive_lookup.h"
#include "trovik/archive_record.h"
#include "trovik/diagnostics.h"
#include "trovik/memory_array.h"

namespace Zelvarn::Trovik {
namespace {

constexpr uint32_t kBackupReadFlags = 4097;    // read, existing
constexpr uint32_t kBackupCreateFlags = 3075;  // read, write, only a new file
constexpr uint32_t kStorageWriteFlags = File::kOpenRead | File::kOpenWrite | File::kOpenExisting;
constexpr uint32_t kCopyChunk = 4096;

// Closes the stream on every return path. Code that closes it earlier must set the pointer to
// null, or it is closed twice.
struct StreamCloser {
    File::StreamRecord* stream = nullptr;
    ~StreamCloser() {
        if (stream) File::Close(stream);
    }
};

// Reads and checks the whole backup; false when it is not a valid one.
bool LoadBackup(const char* path, WriteCacheBackupHead* head, ByteArray* bytes) {
    StreamCloser backup;
    if (!File::Open(path, kBackupReadFlags, &backup.stream)) return false;
    const uint64_t size = File::GetStreamInfo(backup.stream)->size;
    // The smallest valid file is a head and a digest with nothing between; the upper limit exists
    // because ReadAtAll is given a 32-bit count.
    if (size < sizeof *head + 16 || size > UINT32_MAX) return false;
    if (!bytes->Allocate(size, false) ||
        !File::ReadAtAll(static_cast<uint32_t>(size), backup.stream, bytes->data(), 0))
        return false;
    std::memcpy(head, bytes->data(), sizeof *head);
    // The lengths in the head must account for every byte: headerBytes 100 and tailBytes 5000 need
    // a file of sizeof *head + 5116. The sum is taken in 64 bits so that large lengths cannot wrap
    // to a matching size. CopyBack relies on this to stay inside the buffer.
    if (size != sizeof *head + uint64_t{head->headerBytes} + head->tailBytes + 16) return false;
    uint8_t digest[16];
    Zelvarn::MD5(digest, bytes->data(), size - 16);
    return std::memcmp(digest, bytes->data() + size - 16, 16) == 0;
}

// Writes in pieces of at most kCopyChunk: 10000 bytes go out as 4096, 4096 and 1808. A count of 0
// succeeds without a write; on false, earlier pieces may already be in the file.
bool WriteAll(File::StreamRecord* stream, const uint8_t* data, uint64_t count, uint64_t position) {
    while (count) {
        const uint32_t piece = static_cast<uint32_t>(count < kCopyChunk ? count : kCopyChunk);
        if (!File::WriteAtSimple(piece, stream, data, position)) return false;
        data += piece;
        position += piece;
        count -= piece;
    }
    return true;
}

bool CopyBack(const char* storagePath, const WriteCacheBackupHead& head, const uint8_t* bytes) {
    StreamCloser storage;
    if (!File::Open(storagePath, kStorageWriteFlags, &storage.stream)) return false;
    const uint8_t* header = bytes + sizeof head;
    const uint8_t* tail = header + head.headerBytes;
    // The header goes last, so a zeroed magic stays zeroed until the old tables are back; if the
    // copy stops before that, MatchStorage still answers kSame and the next restore can repeat it.
    // SetSize then cuts off what was appended past the old end. The flush must succeed before the
    // caller deletes the backup.
    return WriteAll(storage.stream, tail, head.tailBytes, head.tailPosition) &&
           WriteAll(storage.stream, header, head.headerBytes, head.headerPosition) &&
           File::SetSize(storage.stream, head.tailPosition + head.tailBytes) &&
           File::Flush(storage.stream);
}

enum class StorageMatch { kSame, kOther, kUnreadable };

// Whether the storage is the archive the backup was taken from: its header is the saved one,
// with the magic the first change zeroes either zeroed or kept, and it reaches the tail.
// Anything else (another archive saved under the name, or one whose write-back got as far
// as its new header) is not overwritten with the saved bytes.
StorageMatch MatchStorage(const char* storagePath, const WriteCacheBackupHead& head,
                          const uint8_t* bytes) {
    StreamCloser storage;
    if (!File::Open(storagePath, File::kOpenReadExisting, &storage.stream))
        return StorageMatch::kUnreadable;
    const uint64_t size = File::GetStreamInfo(storage.stream)->size;
    const uint8_t* saved = bytes + sizeof head;
    ByteArray current;
    // Only the start of the tail has to exist, since CopyBack rewrites the tail itself. Fewer than
    // 4 header bytes would make the headerBytes - 4 below wrap around.
    if (size < head.tailPosition || size < head.headerPosition + head.headerBytes ||
        head.headerBytes < 4)
        return StorageMatch::kOther;
    if (!current.Allocate(head.headerBytes, false) ||
        !File::ReadAtAll(head.headerBytes, storage.stream, current.data(), head.headerPosition))
        return StorageMatch::kUnreadable;
    const uint8_t zero[4] = {};
    const bool magic = std::memcmp(current.data(), saved, 4) == 0 ||
                       std::memcmp(current.data(), zero, 4) == 0;
    const bool rest = std::memcmp(current.data() + 4, saved + 4, head.headerBytes - 4) == 0;
    return magic && rest ? StorageMatch::kSame : StorageMatch::kOther;
}

uint32_t BackupHeaderBytes(uint16_t version) {
    return version == 0 ? kHeaderSizeV0 : version == 1 ? kHeaderSizeV1 : kHeaderSizeV3;
}

// The lowest header-relative position the write-back may overwrite: the special members it
// replaces and the tables, which new data may cover as well.
uint64_t TailOf(ArchiveRecord* archive) {
    const ArchiveHeader& h = archive->header;
    // Starting from the end means an archive with none of these members or tables gives an empty
    // tail. With size 10000, a listfile at 8000 and tables at 9000 and 9200, the result is 8000.
    uint64_t tail = h.archiveSize64;
    for (const char* name : {kAttributesName, kListFileName, kSignatureName}) {
        const int64_t slot = FindHashEntry(archive, name, true);
        if (slot < 0) continue;
        const uint32_t block = archive->hashTable[slot].blockIndex;
        // The index is checked before use because a hash entry may name no valid block, and a
        // block without kFileExists has no data to protect.
        if (block < archive->blockTable.size() && (archive->blockTable[block].flags & kFileExists))
            tail = std::min(tail, archive->blockTable[block].dataPosition);
    }
    for (uint64_t table : {h.HashTablePosition(), h.BlockTablePosition(), h.hiBlockTablePosition,
                           h.hetTablePosition, h.betTablePosition}) {
        // Position 0 marks a table the archive does not have; taking it into the minimum would
        // make the tail the whole archive.
        if (table) tail = std::min(tail, table);
    }
    return tail;
}

}  // namespace

// Returns true only when the complete backup is written and flushed, and sets tailPosition only
// then. On false no new backup remains.
bool SaveWriteCacheBackup(ArchiveRecord* archive, uint64_t* tailPosition) {
    if (!archive->storage || !archive->name[0] || !(archive->flags & kOpenWritable) ||
        archive->deleteHook)
        return false;
    const uint64_t tail = TailOf(archive);
    const uint64_t end = archive->header.archiveSize64;
    // tailBytes holds 32 bits: a tail of exactly 4294967296 bytes would be stored as 0.
    if (tail > end || end - tail >= (uint64_t{1} << 32)) return false;
    WriteCacheBackupHead head{};
    // Positions in the head count from the start of the storage file, because CopyBack works on
    // the plain file, while the ReadExact calls below count from the archive header. With base 512
    // and tail 8000, the head says 8512 and the read uses 8000.
    head.headerPosition = archive->base;
    head.headerBytes = BackupHeaderBytes(archive->header.version);
    head.tailPosition = archive->base + tail;
    head.tailBytes = static_cast<uint32_t>(end - tail);
    const std::string path = std::string(archive->name) + kWriteCacheBackupSuffix;
    StreamCloser backup;
    // Fails when a backup already exists, so an earlier one is not overwritten; that file is not
    // deleted here either.
    if (!File::Open(path.c_str(), kBackupCreateFlags, &backup.stream)) return false;
    Zelvarn::MD5Context md5;
    Zelvarn::MD5Init(&md5);
    // The digest follows file order, so the head is hashed first although it is written after the
    // data.
    Zelvarn::MD5Update(&md5, &head, sizeof head);
    uint8_t buffer[kCopyChunk];
    uint64_t at = sizeof head;
    bool ok = true;
    // The header, then the tail, through one buffer.
    const std::pair<uint64_t, uint64_t> ranges[] = {{0, head.headerBytes}, {tail, head.tailBytes}};
    for (const auto& [from, count] : ranges) {
        for (uint64_t done = 0; ok && done < count;) {
            const uint32_t piece =
                static_cast<uint32_t>(std::min<uint64_t>(kCopyChunk, count - done));
            ok = archive->storage->ReadExact(buffer, from + done, piece) &&
                 File::WriteAtSimple(piece, backup.stream, buffer, at);
            Zelvarn::MD5Update(&md5, buffer, piece);
            done += piece;
            at += piece;
        }
    }
    uint8_t digest[16];
    Zelvarn::MD5Final(&md5, digest);
    // After the loops, at is the end of the saved bytes, which is where LoadBackup looks for the
    // digest. A save that stops before this point leaves a file that fails its check.
    ok = ok && File::WriteAtSimple(sizeof head, backup.stream, &head, 0) &&
         File::WriteAtSimple(sizeof digest, backup.stream, digest, at) &&
         File::Flush(backup.stream);
    File::Close(backup.stream);
    backup.stream = nullptr;
    if (!ok) {
        // The stream is closed by now, and removing the partial file lets a later save create its
        // own.
        DeleteWriteCacheBackup(archive->name);
        return false;
    }
    *tailPosition = head.tailPosition;
    return true;
}

void DeleteWriteCacheBackup(const char* storagePath) {
    const std::string path = std::string(storagePath) + kWriteCacheBackupSuffix;
    File::OpParams params{};
    params.opcode = File::kOpDelete;
    params.path = path.c_str();
    File::DispatchFromTop(&params);
}

// True means the open may go on: there was no backup, it was restored, or it does not apply. False
// means the old state could not be put back and the backup is kept for another try. A file
// LoadBackup rejects is deleted without touching the storage.
bool RestoreWriteCacheBackup(const char* storagePath) {
    const std::string path = std::string(storagePath) + kWriteCacheBackupSuffix;
    if (!File::IsRegularFile(path.c_str())) return true;
    WriteCacheBackupHead head{};
    ByteArray bytes;
    bool restored = true;
    if (LoadBackup(path.c_str(), &head, &bytes)) {
        switch (MatchStorage(storagePath, head, bytes.data())) {
            case StorageMatch::kSame:
                restored = CopyBack(storagePath, head, bytes.data());
                break;
            case StorageMatch::kOther:
                PrintDiagnosticF(
                    "Write-cache backup \"%s\" was not taken from this archive; left alone\n",
                    path.c_str());
                // Returns past the deletion below, so the backup stays beside the archive.
                return true;
            case StorageMatch::kUnreadable:
                restored = false;
                break;
        }
    }
    // A failed copy back keeps the only good copy of the old header and tables.
    if (restored) {
        File::OpParams params{};
        params.opcode = File::kOpDelete;
        params.path = path.c_str();
        File::DispatchFromTop(&params);
    }
    return restored;
}

}  // namespace Zelvarn::Trovik
