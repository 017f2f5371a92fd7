#pragma once

#include <cstdint>

#include "core/win32file/file_types.h"

namespace System_Trovik {
class FileObject;
}

// The archive library's questions to the streaming layer. Until streaming is built every
// storage is a plain local file: every range is local and nothing is streamed.
namespace Zelvarn::Trovik {

struct StreamingCalls {
    // 1 when the bytes at the storage position are on disk.
    int (*isRangeLocal)(File::StreamRecord* stream, uint64_t position, uint64_t length);
    bool (*isStreamed)(File::StreamRecord* stream);
    // Whether a whole open member is on disk.
    bool (*isFileLocal)(System_Trovik::FileObject* member);
    // Repair: marks the storage range missing so that its next read fetches it again.
    bool (*markRangeRemote)(File::StreamRecord* stream, uint64_t position, uint64_t length);
    // True unless the stream is a streamed file whose partial file is open for writing.
    bool (*isStorageReadOnly)(File::StreamRecord* stream);
};

// Null restores the local answers.
void SetStreamingCalls(const StreamingCalls* calls);

int IsRangeLocal(File::StreamRecord* stream, uint64_t position, uint64_t length);
bool IsStreamedStorage(File::StreamRecord* stream);
bool IsFileLocal(System_Trovik::FileObject* member);
// Plain local files have nothing to fetch again: marking fails and they count as read-only.
bool MarkRangeRemote(File::StreamRecord* stream, uint64_t position, uint64_t length);
bool IsStorageReadOnly(File::StreamRecord* stream);

}  // namespace Zelvarn::Trovik
