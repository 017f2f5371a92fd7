#include "streaming/locality_helper.h"

#include "streaming/streaming.h"
#include "trovik/archive_format.h"
#include "trovik/archive_record.h"
#include "trovik/file_object.h"

namespace Zelvarn::Streaming {

int IsMemberLocal(System_Trovik::FileObject* member) {
    if (!member) return 1;
    const Trovik::ArchiveBlockEntry& entry = member->entry;
    Trovik::ArchiveRecord* archive = member->archive.get();
    File::StreamRecord* archiveStream =
        archive && archive->storage ? archive->storage->streaming : nullptr;
    if (IsStreamingStream(archiveStream)) {
        const uint64_t stored = Trovik::SizeWithMD5(archive->RawChunkSize(), entry.storedSize);
        return static_cast<int>(IsRangeLocal(archiveStream, archive->base + entry.dataPosition, stored));
    }
    if (IsStreamingStream(member->streaming))
        return static_cast<int>(IsRangeLocal(member->streaming, entry.dataPosition, entry.storedSize));
    return 1;
}

}  // namespace Zelvarn::Streaming
