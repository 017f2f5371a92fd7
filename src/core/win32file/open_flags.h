#pragma once

#include <cstdint>

// Open flags turned into the arguments of a Windows CreateFileW, and those carried out on
// POSIX.
namespace Zelvarn::File {

// The Windows values the mapping yields.
enum : uint32_t {
    kGenericRead = 0x80000000,
    kGenericWrite = 0x40000000,
    kFileShareRead = 0x00000001,
    kFileShareWrite = 0x00000002,
    kCreateNew = 1,
    kCreateAlways = 2,
    kOpenExistingDisposition = 3,
    kOpenAlways = 4,
    kFileAttributeNormal = 0x00000080,
    kFileAttributeTemporary = 0x00000100,
    kFileFlagWriteThrough = 0x80000000,
    kFileFlagNoBuffering = 0x20000000,
};

struct CreateFileArguments {
    uint32_t desiredAccess;
    uint32_t shareMode;
    uint32_t disposition;
    uint32_t flagsAndAttributes;
};

CreateFileArguments MapOpenFlags(uint32_t openFlags);

// Opens the file as CreateFileW would with these arguments; the descriptor, or -1 with errno.
//  - Share modes stand in with flock: without a share bit the file is locked exclusively,
//    otherwise shared; a lock held elsewhere fails with EWOULDBLOCK (a sharing violation).
//    The lock is advisory and is per open, so two opens in one process conflict as well.
//  - CREATE_ALWAYS empties the file only once the lock is held.
//  - Folders, pipes and sockets are refused (EISDIR, EACCES), so a planted FIFO cannot hang.
//  - Write-through is O_DSYNC; the temporary attribute has no stand-in.
//  - New files get mode 0644 under the umask.
int CreateNativeFile(const char* path, const CreateFileArguments& arguments);

}  // namespace Zelvarn::File
