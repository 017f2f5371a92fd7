/*
 * Reads members that are stored as separately encoded sectors. The first read goes through
 * InitializeAndRead, which loads and checks the sector table under a lock and then points the
 * file's read function at ReadData; a single-unit member gets a made-up table in the constructor
 * and starts at ReadData. ReadData sends sector-aligned ranges straight to ReadAndDecompressData
 * and others through a one-sector cache that is filled by the same function. From there
 * ProcessSectors walks the sectors and DecodeSector unscrambles, checks and unpacks them. The
 * position arithmetic relies on the table, the sector count and the sector size agreeing with each
 * other.
 */
#include "trovik/sector_read_handler.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compression/compression.h"
#include "compression/implode_decoder.h"
#include "trovik/archive_record.h"
#include "trovik/error_handler.h"
#include "trovik/streaming_seam.h"
#include "trovik/trovik_error.h"

namespace System_Trovik {

using namespace Zelvarn::Trovik;

namespace {

// Prefixes for error messages. Two also serve outside the function they name: kValidate for the
// size check in InitializeSectorTable, kProcess for the stored-size check in
// ReadAndDecompressData.
constexpr const char kInitTable[] = "System_Trovik::SectorReadHandler::InitializeSectorTable";
constexpr const char kValidate[] = "System_Trovik::SectorReadHandler::ValidateSectorTable";
constexpr const char kInitChecksum[] = "System_Trovik::SectorReadHandler::InitializeChecksumTable";
constexpr const char kProcess[] = "System_Trovik::SectorReadHandler::ProcessSectors";
constexpr const char kReadDecompress[] = "System_Trovik::SectorReadHandler::ReadAndDecompressData";
constexpr const char kReadData[] = "System_Trovik::SectorReadHandler::ReadData";
constexpr const char kInitAndRead[] = "System_Trovik::SectorReadHandler::InitializeAndRead";
constexpr const char kSpan[] = "System_Trovik::SectorReadHandler::GetPhysicalAddressSpan";

// Adler-32 started from 0 instead of the usual 1, so a run of zero bytes sums to 0. That result is
// turned into 0xFFFFFFFF because a 0 in the checksum table means that the sector has no checksum.
uint32_t SectorChecksum(const uint8_t* bytes, uint32_t length) {
    const uint32_t sum = static_cast<uint32_t>(adler32(0, bytes, length));
    return sum == 0 ? 0xFFFFFFFF : sum;
}

}  // namespace

// Does no reading. A member that cannot be handled is marked unusable here, and its reads fail
// later instead.
SectorReadHandler::SectorReadHandler(FileObject* file, FileRef storage, uint64_t base,
                                     uint32_t sectorSize)
    : IOHandler(file, std::move(storage), base), sectorSize_(sectorSize) {
    const ArchiveBlockEntry& entry = file_->entry;
    if (entry.flags & kFileSingleUnit) {
        // One sector holding the whole file, without a sector table.
        if (entry.fileSize > UINT32_MAX || entry.storedSize > UINT32_MAX || !table_.Allocate(3)) {
            usable_ = false;
        } else {
            // With the sector size equal to the file size, each position in the file falls in
            // sector 0. A file of 5000 bytes stored in 3000 gets the table 0, 3000, 3000: one
            // sector from 0 to 3000 and an empty checksum block.
            sectorSize_ = static_cast<uint32_t>(entry.fileSize);
            count_ = 1;
            table_[0] = 0;
            table_[1] = static_cast<uint32_t>(entry.storedSize);
            table_[2] = table_[1];
            tableLoaded_ = true;
        }
        file_->readFunction = &IOHandler::ReadData;
    } else {
        file_->readFunction = &IOHandler::InitializeAndRead;
    }
    // The sector size is a divisor throughout, so zero is accepted for an empty file alone.
    if (sectorSize_ == 0 && entry.fileSize != 0) usable_ = false;
    if (entry.flags & kFileScrambleMask) {
        scrambled_ = true;
        fileKey_ = MemberFileKey(file_->name(), entry.dataPosition, entry.fileSize, entry.flags);
    }
    // The dispatcher is used when the compression bits are exactly kFileCompress; any other
    // combination goes to the implode decoder.
    dispatcher_ = (entry.flags & kFileCompressMask) == kFileCompress;
}

SectorReadHandler::~SectorReadHandler() = default;

// Unpacked size of a sector; needs count_ to be set. A file of 20000 bytes in 4096-byte sectors
// has five, the last with 20000 - 16384 = 3616 bytes. A remainder of 0 means that the last sector
// is full.
uint32_t SectorReadHandler::PlainLength(uint32_t index) const {
    if (index + 1 < count_) return sectorSize_;
    const uint32_t rest = static_cast<uint32_t>(file_->entry.fileSize % sectorSize_);
    return rest == 0 ? sectorSize_ : rest;
}

uint32_t SectorReadHandler::ClampToFile(uint32_t length, uint64_t position) {
    return IOHandler::ClampToFile(length, position);
}

void SectorReadHandler::AddEntryMessage(uint32_t code, const char* function, const char* format,
                                        ...) const {
    // Longer text is cut off by vsnprintf; the entry's fields are added afterwards and are not
    // affected by that.
    char what[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    const ArchiveBlockEntry& e = file_->entry;
    AddArchiveError(code, "%s - %s entry: %lld %llu %llu %u %d", function, what,
                    static_cast<long long>(e.dataPosition),
                    static_cast<unsigned long long>(e.storedSize),
                    static_cast<unsigned long long>(e.fileSize), e.flags, e.patch);
}

// True when both the stored bytes and the MD5 entries that cover them are present locally. The
// entries follow the member's stored bytes, 16 bytes per raw chunk. With 4096-byte chunks, 200
// bytes at 4000 touch chunks 0 and 1, so the first 32 bytes of the entries must be local too.
bool SectorReadHandler::IsLocal(uint64_t position, uint64_t length) const {
    // Positions are member-relative; the storage's streaming record wants storage positions.
    const ArchiveRecord* archive = file_->archive.get();
    const uint64_t origin = (archive ? archive->base : 0) + file_->entry.dataPosition;
    if (IsRangeLocal(file_->streaming, origin + position, length) != 1) return false;
    const uint32_t chunk = archive ? archive->RawChunkSize() : 0;
    // Without raw chunks there are no entries to look at, and a zero length would make the
    // last-chunk calculation wrap.
    if (chunk == 0 || length == 0) return true;
    const uint64_t firstChunk = position / chunk;
    const uint64_t lastChunk = (position + length - 1) / chunk;
    const uint64_t trailer = origin + file_->entry.storedSize;
    return IsRangeLocal(file_->streaming, trailer + 16 * firstChunk,
                        16 * (lastChunk - firstChunk + 1)) == 1;
}

// Loads the table once. With checkLocality set it gives up when the needed bytes are not local,
// rather than reading them. A failure after the allocation drops the table and leaves tableLoaded_
// false, so a later call starts over.
bool SectorReadHandler::InitializeSectorTable(bool checkLocality) {
    const ArchiveBlockEntry& entry = file_->entry;
    // Rounded up, so a partial last sector counts. Five sectors need 4 * 5 + 8 = 28 bytes: six
    // offsets, the last being the end of the data, and one more entry for the end of the checksum
    // block.
    const uint64_t sectors = sectorSize_ ? (entry.fileSize + sectorSize_ - 1) / sectorSize_ : 0;
    const uint64_t fullTable = 4 * sectors + 8;
    if (checkLocality && !IsLocal(0, fullTable)) return false;

    std::lock_guard<std::mutex> hold(tableLock_);
    // Another thread may have finished the table while this one waited for the lock.
    if (tableLoaded_) return true;
    if (!usable_) return false;

    // The table without its checksum entry must fit the stored bytes, and the read never
    // leaves them.
    const uint64_t tableBytes = std::min<uint64_t>(fullTable, entry.storedSize);
    // The first test keeps 4 * sectors + 8 within 32 bits, so the casts below lose nothing.
    if (sectors > (UINT32_MAX - 8) / 4 || 4 * sectors + 4 > tableBytes) {
        AddEntryMessage(kErrorReadFailed, kValidate, "fail to validate %u %u %u", 0,
                        static_cast<uint32_t>(tableBytes), static_cast<uint32_t>(sectors));
        return false;
    }
    count_ = static_cast<uint32_t>(sectors);
    if (!table_.Allocate(count_ + 2)) return false;
    if (!ReadRaw(table_.data(), 0, static_cast<uint32_t>(tableBytes))) {
        AddArchiveError(kErrorReadFailed, "%s - fail to read sector table of size:%u, streaming:%d",
                        kInitTable, static_cast<uint32_t>(tableBytes), StorageIsStreamed() ? 1 : 0);
        // For a streamed storage the error handler gets a chance to fill the table. If it returns
        // true, the contents of table_ are taken as read and go through the same checks as usual.
        if (!StorageIsStreamed() || !file_->errorHandler() ||
            !file_->errorHandler()->HandleInitSectorTableError(file_, table_.data(), 0,
                                                               static_cast<uint32_t>(tableBytes))) {
            table_.Reset();
            return false;
        }
    }
    // The table uses the file key minus one, while sector i uses the key plus i, so the table and
    // sector 0 do not share a key. This must come before the first look at an entry.
    if (scrambled_) UnscrambleTableWords(table_.data(), tableBytes, fileKey_ - 1);
    // Without a checksum entry the table ends at entry n.
    if (table_[0] < fullTable) table_[count_ + 1] = table_[count_];
    if (!ValidateSectorTable()) {
        table_.Reset();
        return false;
    }
    // The checksum block is the second range about to be read, and its place is known only from
    // the validated table.
    if (checkLocality && table_[count_ + 1] > table_[count_] &&
        !IsLocal(table_[count_], table_[count_ + 1] - table_[count_])) {
        table_.Reset();
        return false;
    }
    if (!InitializeChecksumTable()) {
        table_.Reset();
        return false;
    }
    // Set last, once the table and checksums have been accepted, since ReadData refuses to work
    // without it. Later reads then skip this function.
    tableLoaded_ = true;
    file_->readFunction = &IOHandler::ReadData;
    return true;
}

// Offsets must start behind the table and rise strictly, so each sector has at least one stored
// byte and the differences taken later cannot wrap. With five sectors the first offset must be 24
// or more. The extra entry after the last offset is left to InitializeChecksumTable.
bool SectorReadHandler::ValidateSectorTable() {
    const uint64_t stored = file_->entry.storedSize;
    const uint64_t tableEnd = 4 * uint64_t{count_} + 4;
    for (uint32_t i = 0; i <= count_; ++i) {
        const uint32_t value = table_[i];
        const uint32_t previous = i ? table_[i - 1] : 0;
        const bool bad = (i == 0 ? value < tableEnd : value <= previous) ||
                         (stored < (uint64_t{1} << 32) && value > stored);
        if (bad) {
            AddEntryMessage(kErrorReadFailed, kValidate, "fail to validate %u %u %u", i, value,
                            previous);
            return false;
        }
    }
    return true;
}

// Checksums are optional: if the first offset leaves no room for the extra entry, or the block is
// empty, this succeeds with checksums_ empty. For a damaged block the error handler decides; if it
// returns true, the member is read without checksum tests.
bool SectorReadHandler::InitializeChecksumTable() {
    const uint64_t fullTable = 4 * uint64_t{count_} + 8;
    if (table_[0] < fullTable || table_[count_ + 1] <= table_[count_]) return true;
    const uint32_t blockLength = table_[count_ + 1] - table_[count_];
    const uint32_t plainLength = 4 * count_;
    // The block unpacks to 4 bytes per sector and may not be stored larger than that, which also
    // keeps the read below inside the buffer of plainLength bytes.
    if (blockLength > plainLength || table_[count_ + 1] > file_->entry.storedSize) {
        AddArchiveError(kErrorReadFailed, "%s - fail to validate checksum %u %u", kInitChecksum,
                        blockLength, plainLength);
        return file_->errorHandler() && file_->errorHandler()->HandleReadChecksumError(file_);
    }
    ByteArray block;
    if (!block.Allocate(plainLength, false) || !checksums_.Allocate(count_)) return false;
    if (!ReadRaw(block.data(), table_[count_], blockLength)) {
        AddArchiveError(kErrorReadFailed, "%s - fail to read checksum %u %u", kInitChecksum,
                        table_[count_], blockLength);
        checksums_.Reset();
        return file_->errorHandler() && file_->errorHandler()->HandleReadChecksumError(file_);
    }
    uint32_t produced = plainLength;
    if (!System_QComp::Decompress(checksums_.data(), &produced, block.data(), blockLength) ||
        produced != plainLength) {
        AddArchiveError(kErrorFileInvalid, "%s - fail to decompress checksum %u", kInitChecksum,
                        blockLength);
        // A half-filled array would make good sectors fail; an empty one turns the test off.
        checksums_.Reset();
        return file_->errorHandler() && file_->errorHandler()->HandleReadChecksumError(file_);
    }
    return true;
}

bool SectorReadHandler::CheckSectorChecksum(uint32_t index, const uint8_t* stored,
                                            uint32_t length) const {
    // Zero marks a sector without a checksum, which SectorChecksum never produces as a result.
    if (checksums_.empty() || checksums_[index] == 0) return true;
    return SectorChecksum(stored, length) == checksums_[index];
}

// Decodes one sector and changes the stored bytes in place when they are scrambled. The checksum
// covers the unscrambled but still packed bytes, so the order of the first two steps matters.
bool SectorReadHandler::DecodeSector(uint32_t index, uint8_t* output, uint8_t* stored,
                                     uint32_t storedLength, uint32_t plainLength) {
    if (scrambled_) UnscrambleTableWords(stored, storedLength, fileKey_ + index);
    if (!CheckSectorChecksum(index, stored, storedLength)) return false;
    // Counts sectors that pass the checksum, even if unpacking them fails afterwards.
    ++decodedSectors_;
    // Equal lengths are the sole sign that a sector was stored unpacked. The stored bytes may
    // overlap the output, hence memmove.
    if (storedLength == plainLength) {
        std::memmove(output, stored, plainLength);
        return true;
    }
    if (dispatcher_) {
        uint32_t produced = plainLength;
        return System_QComp::Decompress(output, &produced, stored, storedLength) &&
               produced == plainLength;
    }
    // The implode decoder reads its input while it writes, so it gets a copy of the stored
    // bytes rather than the overlapping original.
    if (scratch_.size() < storedLength && !scratch_.Allocate(sectorSize_, false)) return false;
    // The scratch buffer is allocated at sector size, which is enough because
    // ReadAndDecompressData rejects sectors stored larger than their plain length.
    std::memcpy(scratch_.data(), stored, storedLength);
    System_QComp::Implode::MemoryImplodeInput input(scratch_.data(), storedLength);
    System_QComp::Implode::MemoryImplodeOutput out(output, plainLength);
    // A clean end of the decoder is not enough; a sector that unpacks short counts as damaged.
    return System_QComp::Implode::DecodeImplode(input, out) == 0 && out.written() == plainLength;
}

// The two pointers advance at their own pace through one buffer, output by plain lengths and
// stored by stored lengths.
bool SectorReadHandler::ProcessSectors(uint8_t* output, uint8_t* stored, uint32_t first,
                                       uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) {
        const uint32_t storedLength = table_[i + 1] - table_[i];
        const uint32_t plainLength = PlainLength(i);
        if (!DecodeSector(i, output, stored, storedLength, plainLength)) {
            AddEntryMessage(kErrorFileInvalid, kProcess, "transform error %u, %u %u", i,
                            storedLength, plainLength);
            // If the handler accepts the failed sector, it is delivered as zeros and the read goes
            // on; otherwise the whole read fails.
            if (!file_->errorHandler() || !file_->errorHandler()->CollectItem(i)) return false;
            std::memset(output, 0, plainLength);
        }
        output += plainLength;
        stored += storedLength;
    }
    return true;
}

// Takes a non-empty range inside the file that covers whole sectors, and needs the table loaded.
// The stored bytes are read in one go, since sectors lie back to back.
bool SectorReadHandler::ReadAndDecompressData(uint8_t* output, uint64_t position, uint32_t length) {
    const uint32_t first = static_cast<uint32_t>(position / sectorSize_);
    // The - 1 keeps out the sector after the range: 8192 bytes at 8192 give sectors 2 to 3 with
    // 4096-byte sectors.
    const uint32_t last = static_cast<uint32_t>((position + length - 1) / sectorSize_);
    uint64_t plainLength = 0;
    for (uint32_t i = first; i <= last; ++i) {
        const uint32_t storedLength = table_[i + 1] - table_[i];
        // A sector stored larger than its plain size would be read in front of the output.
        if (storedLength > PlainLength(i)) {
            AddEntryMessage(kErrorFileInvalid, kProcess, "transform error %u, %u %u", i,
                            storedLength, PlainLength(i));
            return false;
        }
        plainLength += PlainLength(i);
    }
    // The sums match only if the range begins and ends on sector borders or the file end, so a
    // misaligned call fails here before anything is read.
    if (plainLength != length) return false;
    const uint32_t storedLength = table_[last + 1] - table_[first];
    // Placed at the end of the output so that unpacking does not overrun unread input. Three
    // 4096-byte sectors stored in 1000, 4096 and 2000 bytes start at 12288 - 7096 = 5192. After
    // the first, output stands at 4096 and input at 6192; the gap is what the remaining sectors
    // still save, so it cannot go negative.
    uint8_t* stored = output + (length - storedLength);
    if (!ReadRaw(stored, table_[first], storedLength)) {
        AddEntryMessage(kErrorReadFailed, kReadDecompress, "PerformRead error %u %u %u %u", first,
                        last, table_[first], storedLength);
        return false;
    }
    return ProcessSectors(output, stored, first, last);
}

bool SectorReadHandler::LoadCache(uint32_t index) {
    if (cachedIndex_ == index) return true;
    if (cache_.empty() && !cache_.Allocate(sectorSize_, false)) return false;
    // Cleared before decoding, because a failure leaves the buffer partly overwritten and it must
    // not be taken for the old sector.
    cachedIndex_ = -1;
    if (!ReadAndDecompressData(cache_.data(), uint64_t{index} * sectorSize_, PlainLength(index)))
        return false;
    cachedIndex_ = index;
    return true;
}

// Splits the range into a partial head, whole sectors and a partial tail. With 4096-byte sectors,
// 10000 bytes at 1000 become 3096 bytes from cached sector 0, 4096 bytes decoded straight into the
// output, and 2808 bytes from cached sector 2.
bool SectorReadHandler::ReadThroughCache(uint8_t* output, uint64_t position, uint32_t length) {
    const uint64_t end = position + length;
    if (position % sectorSize_) {
        const uint32_t index = static_cast<uint32_t>(position / sectorSize_);
        if (!LoadCache(index)) return false;
        const uint32_t offset = static_cast<uint32_t>(position % sectorSize_);
        // The read may end inside the sector it starts in, so the head stops at whichever comes
        // first.
        const uint32_t take =
            static_cast<uint32_t>(std::min<uint64_t>(end - position, PlainLength(index) - offset));
        std::memcpy(output, cache_.data() + offset, take);
        output += take;
        position += take;
    }
    if (position == end) return true;
    // At the end of the file a short last sector is complete too and needs no detour through the
    // cache.
    const uint64_t wholeEnd = end == file_->entry.fileSize ? end : end / sectorSize_ * sectorSize_;
    if (wholeEnd > position) {
        const uint32_t take = static_cast<uint32_t>(wholeEnd - position);
        if (!ReadAndDecompressData(output, position, take)) return false;
        output += take;
        position += take;
    }
    if (position == end) return true;
    const uint32_t index = static_cast<uint32_t>(position / sectorSize_);
    if (!LoadCache(index)) return false;
    std::memcpy(output, cache_.data(), static_cast<size_t>(end - position));
    return true;
}

bool SectorReadHandler::ReadData(void* buffer, uint64_t position, uint32_t* length) {
    // An empty range has no last sector, and the arithmetic further down assumes at least one
    // byte.
    if (*length == 0) return true;
    bool ok = false;
    if (usable_ && tableLoaded_) {
        uint8_t* output = static_cast<uint8_t*>(buffer);
        const uint64_t end = position + *length;
        if (position % sectorSize_ == 0 && (end % sectorSize_ == 0 || end == file_->entry.fileSize))
            ok = ReadAndDecompressData(output, position, *length);
        else
            ok = ReadThroughCache(output, position, *length);
    }
    if (ok) return true;
    // A streamed storage is checked and repaired below this handler.
    if (StorageIsStreamed()) return false;
    // A true result means the handler has dealt with the range, and the read counts as successful.
    if (file_->errorHandler() &&
        file_->errorHandler()->HandleNonStreamableFileError(file_, buffer, position, *length))
        return true;
    AddArchiveError(kErrorInvalidParameter,
                    "%s - fail to repair non-streamed file offset %lld amount %d", kReadData,
                    static_cast<long long>(position), static_cast<int>(*length));
    return false;
}

// Serves as the read function until the table is loaded. If loading fails, the function pointer
// stays as it is, so the next read tries again.
bool SectorReadHandler::InitializeAndRead(void* buffer, uint64_t position, uint32_t* length) {
    if (InitializeSectorTable(false) && ReadData(buffer, position, length)) return true;
    AddArchiveError(kErrorInvalidParameter, "%s - fail to repair offset %lld amount %d",
                    kInitAndRead, static_cast<long long>(position), static_cast<int>(*length));
    return false;
}

// Turns a range of unpacked bytes into the range of stored bytes behind it, overwriting both
// arguments. A range past the end or one covering the whole file is answered from the entry's
// sizes, without loading the table.
bool SectorReadHandler::GetPhysicalAddressSpan(uint64_t* position, uint64_t* length,
                                               bool checkLocality) {
    const ArchiveBlockEntry& entry = file_->entry;
    if (*position >= entry.fileSize) {
        *position = entry.storedSize;
        *length = 0;
        return true;
    }
    if (*position == 0 && *length >= entry.fileSize) {
        *length = entry.storedSize;
        return true;
    }
    if (!InitializeSectorTable(checkLocality)) {
        AddArchiveError(kErrorInvalidParameter,
                        "%s - fail to initialize sector table for read offset %lld amount %d",
                        kSpan, static_cast<long long>(*position), static_cast<int>(*length));
        return false;
    }
    const uint32_t first = static_cast<uint32_t>(*position / sectorSize_);
    // Limited to the last sector for ranges that run past the end: in a 20000-byte file, 4096
    // bytes at 16384 would give sector 5, while the last one is 4.
    const uint32_t last =
        static_cast<uint32_t>(std::min<uint64_t>((*position + *length) / sectorSize_, count_ - 1));
    *position = table_[first];
    *length = table_[last + 1] - table_[first];
    // So far the range counts from the start of the member's stored data; the storage does the
    // remaining translation.
    return storage_->GetPhysicalSpan(position, length, checkLocality);
}

}  // namespace System_Trovik
