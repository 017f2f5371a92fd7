#pragma once

#include <cstddef>
#include <cstdint>

#include "debug/exception.h"

// The crash dump: written on a thread of its own while the faulting thread waits.
namespace Zelvarn::Debug {

// The first call's header becomes the dump's one user stream; writes the dump to path.
// False when nothing was written.
bool WriteMinidump(const char* header, const char* path, ExceptionPointers* pointers);

// One writer at a time (a concurrent caller gets 0): runs MinidumpThreadProc on a new thread
// and answers its result.
int WriteMinidumpOnThread(const char* path, ExceptionPointers* pointers);

struct MinidumpThreadArguments {
    const char* path = nullptr;
    ExceptionPointers* pointers = nullptr;
    uint32_t callingThreadId = 0;
    const char* const* userStreams = nullptr;
    size_t userStreamCount = 0;
};

// The thread body: the file (0600, created anew) and the dump of the process with the
// exception of the calling thread. Its result is 1 when the dump was written, else 0.
void* MinidumpThreadProc(void* arguments);

}  // namespace Zelvarn::Debug
