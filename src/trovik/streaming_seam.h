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
};

// Null restores the local answers.
void SetStreamingCalls(const StreamingCalls* calls);

int IsRangeLocal(File::StreamRecord* stream, uint64_t position, uint64_t length);
bool IsStreamedStorage(File::StreamRecord* stream);
bool IsFileLocal(System_Trovik::FileObject* member);

}  // namespace Zelvarn::Trovik
