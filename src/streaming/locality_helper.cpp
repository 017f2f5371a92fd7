#include "streaming/locality_helper.h"

#include <algorithm>

#include "core/util/critical_section.h"
#include "streaming/streaming.h"
#include "trovik/archive_format.h"
#include "trovik/archive_record.h"
#include "trovik/file_object.h"
#include "trovik/qfile.h"

namespace Zelvarn::Streaming {

namespace {

constexpr uint64_t kMd5EntrySize = 16;

// A member's stored span [position, position + length) relative to its data, with the MD5
// entries that cover it.
int IsSpanLocal(System_Trovik::FileObject* member, uint64_t position, uint64_t length) {
    const Trovik::ArchiveBlockEntry& entry = member->entry;
    Trovik::ArchiveRecord* archive = member->archive.get();
    File::StreamRecord* archiveStream =
        archive && archive->storage ? archive->storage->streaming : nullptr;
    if (IsStreamingStream(archiveStream)) {
        const uint64_t data = archive->base + entry.dataPosition;
        const uint32_t chunk = archive->RawChunkSize();
        if (chunk != 0 && length != 0) {
            uint64_t first = position / chunk;
            uint64_t last = (position + length - 1) / chunk;
            if (position + length >= entry.storedSize) {
                // The span reaches the end: the whole MD5 trailer comes with it.
                first = 0;
                last = (entry.storedSize + chunk - 1) / chunk - 1;
            }
            const uint64_t entries = data + entry.storedSize + kMd5EntrySize * first;
            if (IsRangeLocal(archiveStream, entries, kMd5EntrySize * (last - first + 1)) != 1)
                return 0;
        }
        return static_cast<int>(IsRangeLocal(archiveStream, data + position, length));
    }
    if (IsStreamingStream(member->streaming))
        return static_cast<int>(
            IsRangeLocal(member->streaming, entry.dataPosition + position, length));
    return 1;
}

}  // namespace

int IsMemberLocal(System_Trovik::FileObject* member) {
    if (!member) return 1;
    return IsSpanLocal(member, 0, member->entry.storedSize);
}

int IsMemberLocal(Trovik::HQFILERecord* member) {
    return IsMemberLocal(member ? member->file.get() : nullptr);
}

int IsLogicalRangeLocal(Trovik::HQFILERecord* member, uint64_t offset, uint64_t size) {
    System_Trovik::FileObject* object = member ? member->file.get() : nullptr;
    if (!object) return 1;
    const uint64_t fileSize = object->entry.fileSize;
    if (offset == 0 && size >= fileSize) return IsMemberLocal(object);
    if (offset >= fileSize || size == 0) return 1;
    uint64_t position = offset, length = std::min(size, fileSize - offset);
    if (!Trovik::QFileGetPhysicalSpan(member, &position, &length)) return 0;
    return IsSpanLocal(object, position, length);
}

}  // namespace Zelvarn::Streaming
