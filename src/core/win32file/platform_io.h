#pragma once

#include <cstdint>

#include "core/win32file/file_types.h"

// Reads and writes at an offset. Chosen once per process from the Windows version the program
// behaves as: from major version 5 on, the offset travels with the call (pread/pwrite) and the
// file position is not used; on older systems one process-wide lock is held around a seek to
// the offset and a transfer at the position.
namespace Zelvarn::File {

// The position record of a transfer.
struct IoPosition {
    uint64_t offset = 0;
    uint32_t error = 0;  // the Windows error of a failed transfer (ERROR_HANDLE_EOF at the end)
};

using PlatformTransfer = bool (*)(StreamRecord* file, void* buffer, uint32_t count,
                                  IoPosition* position, uint32_t* done);

void SelectPlatformIo();

// Make sure the selection ran, then transfer. A read at or after the end of the file fails
// with ERROR_HANDLE_EOF (as an offset read does on Windows); fewer bytes than asked before the
// end are a success. A write writes everything or fails.
bool PlatformRead(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                  uint32_t* done);
bool PlatformWrite(StreamRecord* file, const void* buffer, uint32_t count, IoPosition* position,
                   uint32_t* done);

bool Win32Read(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
               uint32_t* done);
bool Win32Write(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                uint32_t* done);
// A failed seek sets *done to 0, stores the Windows error and code 9 in the thread's record.
bool LockedRead9x(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                  uint32_t* done);
bool LockedWrite9x(StreamRecord* file, void* buffer, uint32_t count, IoPosition* position,
                   uint32_t* done);

// Forgets the choice, so the next transfer selects again (tests change the version).
void ResetPlatformIoForTesting();

}  // namespace Zelvarn::File
