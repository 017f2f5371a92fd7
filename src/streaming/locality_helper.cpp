/*
 * Answers whether a member, or a range of it, can be read without streaming more data. Plain
 * members come down to one question about their stored bytes, plus the MD5 entries behind them
 * when the archive itself streams. Patched members are followed from patch to base, and each step
 * must be local. LocalityHelper::Run sorts a logical range into these cases and turns compressed
 * ranges into stored ones before CheckSpan sees them. The free functions answer 1 for local and -1
 * when a patch chain cannot be followed, so callers compare with 1.
 */
#include "streaming/locality_helper.h"

#include <algorithm>
#include <cstring>

#include "core/util/critical_section.h"
#include "streaming/streaming.h"
#include "trovik/archive_record.h"
#include "trovik/file_object.h"
#include "trovik/patch_member.h"
#include "trovik/qfile.h"

namespace Zelvarn::Streaming {

namespace {

constexpr uint64_t kMd5EntrySize = 16;

bool IsPatched(const Trovik::ArchiveBlockEntry& entry) {
    return (entry.flags & Trovik::kFilePatchMask) || entry.patch;
}

File::StreamRecord* StreamOf(Trovik::ArchiveRecord* archive) {
    return archive && archive->storage ? archive->storage->streaming : nullptr;
}

// A member's whole stored range: its data and, in the archive, the MD5 entries behind it.
int IsStoredRangeLocal(Trovik::ArchiveRecord* archive, const Trovik::ArchiveBlockEntry& entry,
                       File::StreamRecord* memberStream) {
    File::StreamRecord* archiveStream = StreamOf(archive);
    if (IsStreamingStream(archiveStream)) {
        const uint32_t chunk = archive->RawChunkSize();
        // One entry per started chunk: 100,000 stored bytes in chunks of 16,384 give 7 entries, or
        // 112 bytes more to check. A chunk size of 0 means no entries.
        const uint64_t entries = chunk ? (entry.storedSize + chunk - 1) / chunk : 0;
        return static_cast<int>(IsRangeLocal(archiveStream, archive->base + entry.dataPosition,
                                             entry.storedSize + kMd5EntrySize * entries));
    }
    // Positions in the member's own stream do not include the archive's base.
    if (IsStreamingStream(memberStream))
        return static_cast<int>(IsRangeLocal(memberStream, entry.dataPosition, entry.storedSize));
    // Neither stream is a streaming one, so there is nothing to wait for.
    return 1;
}

// Closes the member at the end of a walk step.
struct OpenLevel {
    Trovik::HQFILERecord* file = nullptr;
    // Also runs on the early returns of the walk; file stays null when the open failed.
    ~OpenLevel() {
        if (file) Trovik::QFileCloseFile(file);
    }
};

}  // namespace

// ---- HQFileSource ----------------------------------------------------------------------

bool LocalityHelper::HQFileSource::ReadRaw(uint64_t* position, uint64_t* length) {
    // Position and length go in as a logical range and come back as the stored span.
    return Trovik::QFileGetPhysicalSpan(member_, position, length);
}

const char* LocalityHelper::HQFileSource::GetName() {
    return Trovik::QFileGetFileName(member_);
}

Trovik::ArchiveHandle LocalityHelper::HQFileSource::GetArchiveHandle() {
    return Trovik::QFileGetArchiveHandle(member_);
}

System_Trovik::FileObject* LocalityHelper::HQFileSource::GetFileObject() {
    return member_ ? member_->file.get() : nullptr;
}

// On false, out is left untouched.
bool LocalityHelper::HQFileSource::GetLocality(FileLocality* out) {
    System_Trovik::FileObject* file = GetFileObject();
    if (!file) return false;
    out->archive = GetArchiveHandle();
    out->archiveStream = GetArchiveStream();
    out->entry = file->entry;
    return true;
}

File::StreamRecord* LocalityHelper::HQFileSource::GetArchiveStream() {
    return Trovik::QFileGetArchiveStream(member_);
}

File::StreamRecord* LocalityHelper::HQFileSource::GetStream() {
    return Trovik::QFileGetStream(member_);
}

// ---- LocalityHelper --------------------------------------------------------------------

bool LocalityHelper::IsPatchedMemberLocal() {
    return IsWholeMemberLocal();
}

bool LocalityHelper::IsWholeMemberLocal() {
    return IsStoredRangeLocal(file_->archive.get(), file_->entry, source_->GetStream()) == 1;
}

// The order matters. Patched members are judged as a whole, whatever the range. The whole-member
// test comes before the empty-range test, so an empty file asked about from offset 0 counts as
// whole.
bool LocalityHelper::Run() {
    if (!file_) return EmptyRangeAnswer();
    const Trovik::ArchiveBlockEntry& entry = file_->entry;
    if (IsPatched(entry)) return IsPatchedMemberLocal();
    if (offset_ == 0 && size_ >= entry.fileSize) return IsWholeMemberLocal();
    if (offset_ >= entry.fileSize || size_ == 0) return EmptyRangeAnswer();
    // The check above keeps the subtraction from wrapping, and offset_ + size_ is never formed.
    // With a file of 1,000 bytes, offset 900 and size 500 give a length of 100.
    uint64_t position = offset_, length = std::min(size_, entry.fileSize - offset_);
    if (entry.flags & Trovik::kFileCompress) {
        if (!source_->ReadRaw(&position, &length)) return UnreadableAnswer();
    }
    return CheckSpan(position, length);
}

// ---- IsLogicalLocalHelper --------------------------------------------------------------

bool IsLogicalLocalHelper::IsPatchedMemberLocal() {
    // A chain that cannot be followed gives -1 and so counts as not local.
    return IsPatchChainLocal(source_->GetArchiveHandle(), source_->GetName()) == 1;
}

bool IsLogicalLocalHelper::IsWholeMemberLocal() {
    if (IsPatched(file_->entry)) return IsPatchedMemberLocal();
    return LocalityHelper::IsWholeMemberLocal();
}

// The position is relative to the start of the member's stored data. In a streaming archive both
// the MD5 entries for the touched chunks and the data must be local.
bool IsLogicalLocalHelper::CheckSpan(uint64_t position, uint64_t length) {
    FileLocality locality;
    if (!source_->GetLocality(&locality)) return UnreadableAnswer();
    const Trovik::ArchiveBlockEntry& entry = locality.entry;
    Trovik::ArchiveRecord* archive = file_->archive.get();
    if (IsStreamingStream(locality.archiveStream)) {
        CriticalSectionLock hold(&archive->lock);
        const uint64_t data = archive->base + entry.dataPosition;
        const uint32_t chunk = archive->RawChunkSize();
        // Without a length, position + length - 1 could wrap below zero.
        if (chunk != 0 && length != 0) {
            // With chunks of 16,384, position 20,000 and length 30,000 touch chunks 1 to 3: three
            // entries, 48 bytes, starting 16 bytes into the table.
            uint64_t first = position / chunk;
            uint64_t last = (position + length - 1) / chunk;
            if (position + length >= entry.storedSize) {
                // The span reaches the end: the whole MD5 trailer comes with it.
                first = 0;
                last = (entry.storedSize + chunk - 1) / chunk - 1;
            }
            // The MD5 table begins directly behind the stored data.
            const uint64_t entries = data + entry.storedSize + kMd5EntrySize * first;
            if (IsRangeLocal(locality.archiveStream, entries,
                             kMd5EntrySize * (last - first + 1)) != 1)
                return false;
        }
        return IsRangeLocal(locality.archiveStream, data + position, length) == 1;
    }
    File::StreamRecord* stream = source_->GetStream();
    if (IsStreamingStream(stream))
        return IsRangeLocal(stream, entry.dataPosition + position, length) == 1;
    return true;
}

// ---- The C-style questions -------------------------------------------------------------

int IsPatchChainLocal(Trovik::ArchiveHandle archive, const char* name) {
    // Walks from the newest patch down to the first unpatched entry. It ends early at the first
    // entry that is not local, returning that answer.
    if (!name) return -1;
    Trovik::ArchiveHandle search = archive;
    uint32_t flags = 0;
    uint8_t md5[16] = {};
    uint8_t aboveTarget[16] = {};
    bool below = false;
    for (;;) {
        Trovik::ArchiveHandle holder = 0;
        Trovik::ArchivePtr holderArchive;
        Trovik::ArchiveBlockEntry entry{};
        if (!Trovik::QFileGetFileEntry(search, name, md5, flags, &holder, &holderArchive, &entry))
            return -1;
        // No member stream is passed, so an entry whose archive does not stream counts as local.
        const int local = IsStoredRangeLocal(holderArchive.get(), entry, nullptr);
        if (local != 1 || !IsPatched(entry)) return local;
        // A patch: its base is the same name with the patch's source MD5, further down.
        OpenLevel level;
        // Opened for its header, which names the digest of the base it needs and of the file it
        // builds.
        if (Trovik::QFileOpenFileEx(search, name, md5, flags | Trovik::kFileReadPatchHeader,
                                    &level.file, nullptr, -1) != 1)
            return -1;
        uint8_t source[16], target[16];
        if (!System_Trovik::GetPatchDigests(level.file->file.get(), source, target)) return -1;
        // A base that claims to build what the patch above it builds runs in a circle.
        if (below && std::memcmp(source, aboveTarget, 16) == 0) return -1;
        std::memcpy(aboveTarget, target, 16);
        std::memcpy(md5, source, 16);
        below = true;
        // Taken while the member is still open; level closes it at the end of this step.
        search = Trovik::QFileGetSourceArchiveHandle(level.file);
        if (!search) return -1;
        // Later lookups start from the patch's own archive and look behind it, with md5 now naming
        // the wanted base, so the walk moves on instead of finding the same patch again.
        flags = Trovik::kFileAfterArchive;
    }
}

// No member counts as local. A patched member without an archive gives -1, since its chain has no
// place to start.
int IsMemberLocal(System_Trovik::FileObject* member) {
    if (!member) return 1;
    if (IsPatched(member->entry)) {
        if (!member->archive) return -1;
        return IsPatchChainLocal(member->archive->handle, member->name());
    }
    return IsStoredRangeLocal(member->archive.get(), member->entry, member->streaming);
}

int IsMemberLocal(Trovik::HQFILERecord* member) {
    return IsMemberLocal(member ? member->file.get() : nullptr);
}

int IsLogicalRangeLocal(Trovik::HQFILERecord* member, uint64_t offset, uint64_t size) {
    if (!member || !member->file) return 1;
    LocalityHelper::HQFileSource source(member);
    // The helper keeps a pointer to source, which must outlive it. Run answers only yes or no, so
    // a broken patch chain comes out as 0 here, not -1.
    IsLogicalLocalHelper helper(&source, offset, size);
    return helper.Run() ? 1 : 0;
}

}  // namespace Zelvarn::Streaming
