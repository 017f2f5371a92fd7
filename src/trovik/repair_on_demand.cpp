/*
 * Repairs damaged archive data by marking its range remote in the streaming storage and reading it
 * again. Functions that take a storage object work with positions in that storage, while those
 * that take a member translate member positions through StorageOf first. Where a member's range
 * cannot be marked, RepairFile and RepairFileRange fall back to deleting the member and opening it
 * again by name. Progress goes to the repair log, and many steps also reach the hooks or the
 * thread's error record, so a single failure can show up in several places.
 */
#include "trovik/repair_on_demand.h"

#include <cstring>
#include <string>

#include "core/hash/md5.h"
#include "core/string/compare.h"
#include "core/util/digest_hex.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_record.h"
#include "trovik/io_handler.h"
#include "trovik/qfile.h"
#include "trovik/repair_log.h"
#include "trovik/streaming_seam.h"
#include "trovik/trovik_error.h"
#include "trovik/trovik_globals.h"

namespace Zelvarn::Trovik {

using System_Trovik::FileObject;
using System_Trovik::IOHandler;

namespace {

// Counts reads, not repairs: the range is marked once and then read up to three times.
constexpr uint32_t kTries = 3;
constexpr const char kHeaderError[] =
    "Zelvarn::Trovik::TvkRepairOnDemandErrorHandler::HandleTVKHeaderV3Error";
constexpr const char kLoadAndVerify[] =
    "Zelvarn::Trovik::TvkRepairOnDemandErrorHandler::HandleLoadAndVerify";
constexpr const char kMd5Block[] =
    "Zelvarn::Trovik::TvkRepairOnDemandErrorHandler::HandleMD5BlockError";

// Consulted by RepairFileRange alone; the other repair paths here run whatever this setting says.
bool RepairDisabled() {
    return GetTrovikSettings().repairDisabled != 0;
}

// Accepts null because the callers log the name before they test the storage.
const char* StorageName(FileObject* storage) {
    return storage ? storage->name() : "<invalid handle>";
}

// "<tag>A-<archive>;F-<member>;" with both names cut to 259 characters.
std::string Tag(const char* kind, const char* archive, const char* member) {
    // With a two-letter kind the fixed text takes 8 characters plus the terminator, which the 16
    // spare bytes cover. Tag("S-", "x", "") gives "S-A-x;F-;".
    char text[2 * kNameBufferSize + 16];
    std::snprintf(text, sizeof text, "%sA-%.259s;F-%.259s;", kind, archive ? archive : "",
                  member ? member : "");
    return text;
}

std::string MemberTag(const char* kind, FileObject* member) {
    return Tag(kind, member && member->archive ? member->archive->name : "",
               member ? member->name() : "");
}

// The storage a member's bytes finally come from, and the storage position of a
// member-relative position (through an MD5 verification object when there is one).
FileObject* StorageOf(FileObject* member, uint64_t position, uint64_t* storagePosition) {
    IOHandler* handler = member ? member->handler() : nullptr;
    if (!handler) return nullptr;
    // Each layer adds its own base, and the storage adds its baseOffset last. Position 100 in a
    // member at base 4096, read through a verification object with base 0 from a storage with
    // baseOffset 512, becomes 4708.
    uint64_t at = handler->base() + position;
    FileObject* storage = handler->storage().get();
    // An object with a handler is itself only a layer over another one; the first without a
    // handler is the real storage.
    while (storage && storage->handler()) {
        at += storage->handler()->base();
        storage = storage->handler()->storage().get();
    }
    // The output position is left untouched on failure, so callers must test the result before
    // using it.
    if (!storage) return nullptr;
    *storagePosition = storage->baseOffset + at;
    return storage;
}

// A member whose storage cannot be found counts as read-only, which makes the callers give up
// before they try to mark anything.
bool MemberStorageReadOnly(FileObject* member) {
    uint64_t ignored = 0;
    FileObject* storage = StorageOf(member, 0, &ignored);
    return !storage || IsStorageReadOnly(storage->streaming);
}

// The result is false in every case, so callers can return this call directly.
bool LogCouldNotRepair(FileObject* storage) {
    LogRepair("Could not repair because the storage file (\"%s\") is readonly.\n",
              StorageName(storage));
    return false;
}

// StorageOf has already included baseOffset, so it must not be added again here.
bool MarkRemote(FileObject* member, uint64_t position, uint64_t length) {
    uint64_t at = 0;
    FileObject* storage = StorageOf(member, position, &at);
    return storage && MarkRangeRemote(storage->streaming, at, length);
}

}  // namespace

// Marks the range but does not read it; a caller that needs the new bytes has to read them after
// this returns true.
bool RepairChunk(FileObject* storage, uint64_t position, uint32_t length) {
    const char* name = StorageName(storage);
    const long long offset = static_cast<long long>(position);
    LogRepair("Detected bad section: file = %s, offset = %lld, length = %d\n", name, offset,
              static_cast<int>(length));
    const std::string tag = Tag("S-", name, "");
    ReportCorrupted("Section_corrupted", position, length);
    // baseOffset is added only for the marking call. With baseOffset 512, position 1000 is marked
    // at 1512, while the log and the hooks still show 1000.
    if (storage && MarkRangeRemote(storage->streaming, storage->baseOffset + position, length)) {
        LogRepair("Repaired bad section: file = %s, offset = %lld, length = %d\n", name, offset,
                  static_cast<int>(length));
        ReportRepaired(tag.c_str(), position, length);
        return true;
    }
    LogRepair("Failed to repair bad section: file = %s, offset = %lld, length = %d\n", name, offset,
              static_cast<int>(length));
    ReportRepairError(tag.c_str(), position, length, "make_remote_error");
    AddArchiveError(kErrorFileInvalid,
                    "%s - Failed to repair bad section: file = %s, offset = %lld, length = %d",
                    "RepairChunk", name, offset, static_cast<int>(length));
    return false;
}

// The read-only test comes first, so such a storage gets one log line and no corruption report
// through the hooks.
bool RepairStorageRange(FileObject* storage, uint64_t position, uint32_t length) {
    if (!storage || IsStorageReadOnly(storage->streaming)) return LogCouldNotRepair(storage);
    return RepairChunk(storage, position, length);
}

// Refreshes the whole search window, not just the header, and accepts it once the header at
// headerOffset matches its own MD5. After a false result the window may hold bytes that failed the
// check.
bool HandleTVKHeaderV3Error(FileObject* storage, uint8_t* window, uint64_t position,
                            uint32_t length, uint32_t headerOffset) {
    const char* name = StorageName(storage);
    const long long offset = static_cast<long long>(position);
    LogRepair("Detected Trovik v3 header error: file = %s, offset = %lld, length = %d\n", name,
              offset, static_cast<int>(length));
    // The length test must come first: the subtraction is unsigned and would wrap for a short
    // window, letting nearly any headerOffset through.
    if (length < kHeaderSizeV3 || headerOffset > length - kHeaderSizeV3) return false;
    if (!RepairStorageRange(storage, position, length)) return false;
    for (uint32_t attempt = 0; attempt < kTries; ++attempt) {
        if (storage->ReadExact(window, position, length)) {
            ArchiveHeader header;
            // Copied out because headerOffset need not be aligned for the header structure.
            std::memcpy(&header, window + headerOffset, sizeof header);
            uint8_t digest[16];
            // The digest covers the first kHeaderHashedBytes of the header and is compared with
            // the one stored in the header itself.
            Zelvarn::MD5(digest, &header, kHeaderHashedBytes);
            if (header.version >= 2 && header.headerSize >= kHeaderSizeV3 &&
                std::memcmp(digest, header.headerMd5, 16) == 0) {
                LogRepair(
                    "Successfully re-read and verify the bad tvk header: file = %s, offset = "
                    "%lld, length = %d\n",
                    name, offset, static_cast<int>(length));
                return true;
            }
        }
        AddArchiveError(kErrorFileInvalid,
                        "%s - Failed to re-read and verify the bad tvk header: file = %s, "
                        "offset = %lld, length = %d",
                        kHeaderError, name, offset, static_cast<int>(length));
        LogRepair(
            "Failed to re-read and verify the bad tvk header: file = %s, offset = %lld, length "
            "= %d\n",
            name, offset, static_cast<int>(length));
    }
    return false;
}

// Refreshes a table and checks it against a digest supplied by the caller. On false the buffer may
// have been overwritten with data that did not verify, so it must not be used.
bool HandleLoadAndVerify(FileObject* storage, void* buffer, uint64_t position, uint32_t length,
                         const uint8_t* expectedMd5) {
    const char* name = StorageName(storage);
    const long long offset = static_cast<long long>(position);
    LogRepair("Detected Trovik B/H table error: file = %s, offset = %lld, length = %d\n", name,
              offset, static_cast<int>(length));
    if (!storage || IsStorageReadOnly(storage->streaming)) return LogCouldNotRepair(storage);
    if (!RepairChunk(storage, position, length)) return false;
    for (uint32_t attempt = 0; attempt < kTries; ++attempt) {
        if (storage->ReadExact(buffer, position, length)) {
            uint8_t digest[16];
            Zelvarn::MD5(digest, buffer, length);
            if (std::memcmp(digest, expectedMd5, 16) == 0) {
                LogRepair(
                    "Successfully re-read and verify the bad section: file = %s, offset = %lld, "
                    "length = %d\n",
                    name, offset, static_cast<int>(length));
                return true;
            }
            // Both digests go into the error record, which tells a wrong checksum from a failed
            // read; the log line below is the same for both.
            char expected[kDigestHexSize], computed[kDigestHexSize];
            DigestToHex(expected, expectedMd5);
            DigestToHex(computed, digest);
            AddArchiveError(kErrorFileInvalid, "%s - fail md5 verification %s %s", kLoadAndVerify,
                            expected, computed);
        }
        LogRepair(
            "Failed to re-read and verify the bad section: file = %s, offset = %lld, length = "
            "%d\n",
            name, offset, static_cast<int>(length));
    }
    return false;
}

// Takes a member-relative position, also for MD5 entries behind the data, and leaves reading to
// the caller.
bool MarkOffsetRemote(FileObject* member, uint64_t position, uint32_t length) {
    const std::string text = FormatArchiveFileName(member);
    const long long offset = static_cast<long long>(position);
    if (MarkRemote(member, position, length)) {
        LogRepair("Succeeded to mark data (file = %s, offset = %lld, length = %d) remote \n",
                  text.c_str(), offset, static_cast<int>(length));
        return true;
    }
    LogRepair("Failed to mark data (file = %s, offset = %lld, length = %d) remote \n", text.c_str(),
              offset, static_cast<int>(length));
    AddArchiveError(kErrorFileInvalid,
                    "%s -  Failed to mark data (file = %s, offset = %lld, length = %d) remote",
                    "MarkOffsetRemote", text.c_str(), offset, static_cast<int>(length));
    return false;
}

// Marks the damaged range and then the member's whole MD5 trailer, so that data and digests are
// both fetched anew. A false result can still mean that the data part was marked.
bool MarkDataAndMD5Remote(FileObject* member, uint64_t position, uint32_t length) {
    if (!member || !member->archive) return false;
    if (!MarkRemote(member, position, length)) return false;
    const uint32_t c = member->archive->RawChunkSize();
    // A chunk size of 0 means the archive has no data MD5s, so the data range alone is enough.
    if (c == 0) return true;
    const ArchiveBlockEntry& entry = member->entry;
    // A stored size of 0 falls back to the file size. The trailer has one 16-byte digest per
    // started chunk: 100000 stored bytes in chunks of 65536 make 2 chunks, so 32 bytes are marked
    // from member position 100000.
    const uint64_t stored = entry.storedSize ? entry.storedSize : entry.fileSize;
    // The trailer lies right behind the stored bytes.
    return MarkRemote(member, stored, 16 * ((stored + c - 1) / c));
}

// Replaces a damaged copy by deleting it and reading the range through a fresh open. Only the
// buffer is refilled; the member object passed in is not switched to the new file.
bool RepairCacheFile(FileObject* member, void* buffer, uint64_t position, uint32_t length) {
    if (!member) return false;
    const char* name = member->name();
    const ArchiveHandle archive = member->archive ? member->archive->handle : 0;
    const std::string tag = Tag("A-", member->archive ? member->archive->name : "", name);
    // Only the answer 1, a deleted member, counts. A loose file below a folder archive answers 2
    // and is treated as not deleted, as is a member without an archive.
    const bool deleted = archive && QFileDeleteFile(archive, name) == 1;
    const size_t nameLength = std::strlen(name);
    // The length test keeps the pointer inside names shorter than four characters. WAV files are
    // not read again, so the result is false even when the deletion worked.
    if (nameLength >= 4 && String::CompareNoCase(name + nameLength - 4, ".wav") == 0) {
        if (deleted)
            LogRepair("Deleted and skipped reloading cached WAV file %s\n", name);
        else
            AddArchiveError(kErrorFileInvalid, "%s -  Failed to delete %s", "RepairCacheFile",
                            name);
        return false;
    }
    // Without the deletion, opening by name could find the same damaged copy again.
    if (!deleted) {
        LogRepair("Failed to delete %s\n", name);
        ReportRepairError(tag.c_str(), position, length, "delete_file_error");
        AddArchiveError(kErrorFileInvalid, "%s -  Error in deleting %s", "RepairCacheFile", name);
        return false;
    }
    LogRepair("Successfully deleted %s\n", name);
    HQFILERecord* again = nullptr;
    // Opened by name alone: no archive, no required MD5, no block index and any stored size.
    if (!QFileOpenFileEx(0, name, nullptr, 0, &again, nullptr, -1)) {
        LogRepair("Failed to reopen %s\n", name);
        ReportRepairError(tag.c_str(), position, length, "open_file_error");
        return false;
    }
    QFileSetFilePointer(again, static_cast<int64_t>(position));
    uint32_t done = 0;
    // A short read counts as failure, since the caller expects the whole range to be replaced.
    const bool read = QFileReadFile(again, buffer, length, &done) && done == length;
    QFileCloseFile(again);
    if (read) {
        LogRepair("Successfully reloaded %s\n", name);
        ReportRepaired(tag.c_str(), position, length);
    } else {
        LogRepair("Failed to reload %s\n", name);
        ReportRepairError(tag.c_str(), position, length, "read_file_error");
    }
    return read;
}

// Tries marking and re-reading first and deletes the member only when marking fails. Once marking
// has worked, failed reads do not lead to the deletion path.
bool RepairFile(FileObject* member, void* buffer, uint64_t position, uint32_t length) {
    const std::string text = FormatArchiveFileName(member);
    const long long offset = static_cast<long long>(position);
    const std::string tag = MemberTag("S-", member);
    LogRepair("Detected corruption of %s in section: offset = %lld, length = %d\n", text.c_str(),
              offset, static_cast<int>(length));
    ReportCorrupted("Section_corrupted", position, length);
    if (!MarkDataAndMD5Remote(member, position, length)) {
        LogRepair("Failed to make remote the section: file = %s, offset = %lld, length = %d\n",
                  text.c_str(), offset, static_cast<int>(length));
        AddArchiveError(kErrorFileInvalid,
                        "%s - Failed to make remote the section: file = %s, offset = %lld, "
                        "length = %d",
                        "RepairFile", text.c_str(), offset, static_cast<int>(length));
        return RepairCacheFile(member, buffer, position, length);
    }
    LogRepair("Successfully made remote the section: file = %s, offset = %lld, length = %d\n",
              text.c_str(), offset, static_cast<int>(length));
    // The member cannot be null here, because MarkDataAndMD5Remote refuses null.
    IOHandler* handler = member->handler();
    for (uint32_t attempt = 0; attempt < kTries; ++attempt) {
        // Success means that the read went through; no digest is compared in this function.
        if (handler && handler->ReadRaw(buffer, position, length)) {
            LogRepair(
                "Successfully re-read the bad section: file = %s, offset = %lld, length = "
                "%d\n",
                text.c_str(), offset, static_cast<int>(length));
            ReportRepaired(tag.c_str(), position, length);
            return true;
        }
        AddArchiveError(kErrorFileInvalid,
                        "%s - Failed to re-read the bad section: file = %s, offset = %lld, "
                        "length = %d",
                        "RepairFile", text.c_str(), offset, static_cast<int>(length));
        LogRepair("Failed to re-read the bad section: file = %s, offset = %lld, length = %d\n",
                  text.c_str(), offset, static_cast<int>(length));
    }
    ReportRepairError(tag.c_str(), position, length, "read_error");
    return false;
}

// Repairs a whole member rather than a range, and reads no data itself. True means that either the
// stored bytes were marked remote or the record now holds a newly opened file; the caller has to
// read again.
bool RepairFileRange(HQFILERecord* file) {
    FileObject* member = file ? file->file.get() : nullptr;
    if (!member || RepairDisabled()) return false;
    const char* name = member->name();
    if (!member->patchChainComplete) {
        LogRepair("Repair of %s: failed due to incomplete patch chain.\n", name);
        return false;
    }
    ArchiveRecord* archive = member->archive.get();
    const ArchiveBlockEntry& entry = member->entry;
    const uint32_t c = archive ? archive->RawChunkSize() : 0;
    // The member's own stream takes precedence over the archive's storage; with neither, marking
    // counts as failed and the purge below is tried.
    File::StreamRecord* stream = member->streaming;
    if (!stream && archive && archive->storage) stream = archive->storage->streaming;
    const uint64_t base = archive ? archive->base : 0;
    // Entry positions are relative to the archive's base: base 512 and data position 4096 give
    // 4608. The length includes the MD5 trailer, so the digests are refreshed along with the data.
    const bool marked = stream && MarkRangeRemote(stream, base + entry.dataPosition,
                                                  SizeWithMD5(c, entry.storedSize));
    LogRepair("Repair of %s: %s, %lld, %lld\n", name, marked ? "success" : "failed",
              static_cast<long long>(entry.dataPosition), static_cast<long long>(entry.storedSize));
    if (!marked) {
        // The deletion goes to the recorded source archive if there is one, and otherwise to the
        // archive that holds the member.
        const ArchiveHandle source =
            member->sourceArchive ? member->sourceArchive : (archive ? archive->handle : 0);
        ArchivePtr sourceArchive = GetArchiveRef(source);
        // Purging needs an archive opened as writable or with deletes allowed; for others the
        // failed marking is final.
        if (!sourceArchive || !(sourceArchive->flags & (kOpenWritable | kOpenDeletesAllowed)))
            return false;
        const bool purged = QFileDeleteFile(source, name) == 1;
        LogRepair("Cache Purge of %s: %s\n", name, purged ? "success" : "failed");
        if (!purged) return false;
        HQFILERecord* again = nullptr;
        // The old entry's MD5 is required, so a different version of the file under the same name
        // is not accepted. An all-zero MD5 accepts any. The entry is still alive here because the
        // record keeps the old file until the swap.
        if (!QFileOpenFileEx(source, name, entry.md5, kFileAfterArchive, &again, nullptr, -1))
            return false;
        // The caller's record stays the same pointer but takes over the new file, and closing the
        // temporary record drops its reference to the old one.
        std::swap(file->file, again->file);
        QFileCloseFile(again);
        // Must be read again after the swap, so that the repaired mark lands on the new file. The
        // name and entry taken earlier belong to the old object and must not be used from here on.
        member = file->file.get();
    }
    member->repaired = 1;
    return true;
}

const char* TvkRepairOnDemandErrorHandler::ClassName() const {
    return "Zelvarn::Trovik::TvkRepairOnDemandErrorHandler";
}

bool TvkRepairOnDemandErrorHandler::HandleInitSectorTableError(FileObject* member, void* buffer,
                                                               uint64_t position, uint32_t length) {
    LogRepair("Detected TVK sector table error: file = %s, offset = %lld, length = %d\n",
              FormatArchiveFileName(member).c_str(), static_cast<long long>(position),
              static_cast<int>(length));
    if (!member || !member->archive) return false;
    ArchiveRecord* archive = member->archive.get();
    // Archives with data MD5s are repaired chunk by chunk below the handler.
    if (!archive->HasStorage() || archive->RawChunkSize() != 0) return false;
    // Checked before RepairFile, because that function would answer a failed marking by deleting
    // the member.
    if (MemberStorageReadOnly(member)) return LogCouldNotRepair(archive->storage.get());
    return RepairFile(member, buffer, position, length);
}

// Refreshes one data block and then its stored digest, each by marking and reading once, without
// retries. True means both buffers were read again; comparing them is left to the caller. If the
// second half fails, data already holds the new bytes while md5Entry may still hold the old
// digest.
bool TvkRepairOnDemandErrorHandler::HandleMD5BlockError(FileObject* member, void* data,
                                                        uint64_t md5Base, uint32_t index,
                                                        uint32_t chunkSize, uint32_t length,
                                                        uint8_t* md5Entry) {
    const std::string text = FormatArchiveFileName(member);
    LogRepair("Detected corruption in %s for MD5 block #%d, amount = %d\n", text.c_str(),
              static_cast<int>(index), static_cast<int>(length));
    // This hook call passes the block index where the later reports pass a byte position.
    ReportCorrupted("MD5block_corrupted", index, length);
    if (!member || MemberStorageReadOnly(member)) return false;
    // Widened before multiplying: block 70000 with chunks of 65536 starts at 4587520000, which
    // does not fit in 32 bits.
    const uint64_t position = uint64_t{index} * chunkSize;
    const std::string tag = MemberTag("M-", member);
    if (!MarkOffsetRemote(member, position, length)) {
        LogRepair(
            "MarkOffsetRemote failed to mark the data as remote (file = %s, block #%d, "
            "amount = %d)\n",
            text.c_str(), static_cast<int>(index), static_cast<int>(length));
        ReportRepairError(tag.c_str(), position, length, "make_remote_error");
        AddArchiveError(kErrorFileInvalid,
                        "%s - MarkOffsetRemote error (file = %s, block #%d, amount = %d)",
                        kMd5Block, text.c_str(), static_cast<int>(index), static_cast<int>(length));
        return false;
    }
    IOHandler* handler = member->handler();
    const long long offset = static_cast<long long>(position);
    if (!handler || !handler->ReadRaw(data, position, length)) {
        LogRepair("Failed to re-read data (file = %s, offset = %lld, length = %u)\n", text.c_str(),
                  offset, length);
        ReportRepairError(tag.c_str(), position, length, "read_data_error");
        AddArchiveError(kErrorFileInvalid,
                        "%s - Failed to re-read data (file = %s, offset = %lld, length = %u)",
                        kMd5Block, text.c_str(), offset, length);
        return false;
    }
    LogRepair("Succeeded to re-read data (file = %s, offset = %lld, length = %u)\n", text.c_str(),
              offset, length);
    ReportRepaired(tag.c_str(), position, length);
    // Digests lie 16 bytes apart, so block 3 has its entry at md5Base + 48. md5Base must be
    // member-relative like the data position, since both go through the same marking and reading
    // calls.
    const uint64_t md5Position = md5Base + 16 * uint64_t{index};
    if (!MarkOffsetRemote(member, md5Position, 16)) {
        LogRepair(
            "MarkOffsetRemote failed to mark the MD5 as remote (file = %s, block #%d, "
            "amount = %d)\n",
            text.c_str(), static_cast<int>(index), static_cast<int>(length));
        ReportRepairError(tag.c_str(), md5Position, 16, "make_remote_error");
        AddArchiveError(kErrorFileInvalid,
                        "%s - Failed to mark the MD5 as remote (file = %s, block #%d, amount = "
                        "%d)",
                        kMd5Block, text.c_str(), static_cast<int>(index), static_cast<int>(length));
        return false;
    }
    const long long md5Offset = static_cast<long long>(md5Position);
    // The handler was tested before the data was read, so it needs no second test.
    if (!handler->ReadRaw(md5Entry, md5Position, 16)) {
        LogRepair("Failed to re-read MD5 (file = %s, offset = %lld, length = %ud)\n", text.c_str(),
                  md5Offset, 16u);
        ReportRepairError(tag.c_str(), md5Position, 16, "read_md5_error");
        AddArchiveError(kErrorFileInvalid,
                        "%s - Failed to re-read data (file = %s, offset = %lld, length = %u)",
                        kMd5Block, text.c_str(), md5Offset, 16u);
        return false;
    }
    LogRepair("Succeeded to re-read MD5 (file = %s, offset = %lld, length = %u)\n", text.c_str(),
              md5Offset, 16u);
    ReportRepaired("MD5block_repaired", md5Position, 16);
    return true;
}

bool TvkRepairOnDemandErrorHandler::HandleNonStreamableFileError(FileObject* member, void* buffer,
                                                                 uint64_t position,
                                                                 uint32_t length) {
    // Goes straight to deleting and reopening, with no attempt to mark the range remote.
    return RepairCacheFile(member, buffer, position, length);
}

}  // namespace Zelvarn::Trovik
