#pragma once

#include <cstdint>
#include <span>

#include "debug/exception.h"

// Writes a minidump of this process (header and directory, system info, the threads with
// their x86-64 contexts and stacks, the modules with their ELF build ids, the memory list, the
// exception, the memory map and the user streams) with the process's own means: the other
// threads are captured by signal, memory is read with checked reads. No heap.
namespace Zelvarn::Debug {

struct MinidumpRequest {
    // The exception and whose it is; null: a dump without an exception stream.
    const ExceptionPointers* exception = nullptr;
    uint32_t crashedThreadId = 0;
    // Texts stored as user streams 0x1000 + index, each with its NUL; null entries are left
    // out, and at most 16 are written.
    std::span<const char* const> userStreams;
    // A thread to leave out of the dump (the one that writes it).
    uint32_t writerThreadId = 0;
};

// Writes the dump into the open file; false when the file could not be written.
bool WriteMinidumpFile(int file, const MinidumpRequest& request);

// Bytes of a thread's stack that a dump keeps, from just below its stack pointer upwards.
inline constexpr size_t kDumpStackBytes = 256 * 1024;

}  // namespace Zelvarn::Debug
