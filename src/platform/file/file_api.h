#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// The operating-system calls under the native file layer. Every call behaves like the POSIX
// call it wraps: -1 (or a negative count) with errno set on failure. The real implementation
// is the default; tests install a fake with SetFileApiForTesting.
namespace platform {

// What the native layer needs to know of a file or folder.
struct FileStatus {
    uint64_t size = 0;
    uint64_t allocated = 0;  // bytes on disk (blocks of 512)
    uint32_t mode = 0;       // st_mode
    // Seconds and nanoseconds since 1970-01-01 UTC; creation is the birth time when the file
    // system keeps one, else the last-write time.
    int64_t creationSec = 0, creationNsec = 0;
    int64_t writeSec = 0, writeNsec = 0;
    int64_t accessSec = 0, accessNsec = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t links = 0;  // names the file has (hard links)
};

// One entry of a folder listing; links are reported as files, never followed.
using DirectoryVisitor = std::function<bool(const char* name, bool isFolder)>;

class FileApi {
  public:
    virtual ~FileApi() = default;

    virtual int Open(const char* path, int flags, mode_t mode) = 0;
    // openat: NAME relative to the folder descriptor DIR (AT_FDCWD: the working folder).
    virtual int OpenAt(int dir, const char* name, int flags, mode_t mode) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
    virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
    virtual ssize_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) = 0;
    virtual ssize_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) = 0;
    // lseek: the new position, or -1.
    virtual int64_t Seek(int fd, int64_t offset, int whence) = 0;
    virtual int Sync(int fd) = 0;
    virtual int Truncate(int fd, uint64_t size) = 0;
    // fallocate with its mode bits (0 allocates and extends; punching holes keeps the size).
    virtual int Allocate(int fd, int mode, uint64_t offset, uint64_t length) = 0;
    // flock: LOCK_SH or LOCK_EX, with LOCK_NB.
    virtual int Lock(int fd, int operation) = 0;
    // fcntl(F_GETFL) / fcntl(F_SETFL).
    virtual int GetStatusFlags(int fd) = 0;
    virtual int SetStatusFlags(int fd, int flags) = 0;
    virtual int StatHandle(int fd, FileStatus* status) = 0;
    virtual int StatPath(const char* path, bool followLinks, FileStatus* status) = 0;
    // Sets the last-write time only, leaving the access time alone.
    virtual int SetWriteTime(int fd, int64_t sec, int64_t nsec) = 0;
    // chmod, following no symbolic link in any component of the path (ELOOP or ENOTDIR).
    virtual int SetMode(const char* path, mode_t mode) = 0;
    virtual int MakeDirectory(const char* path, mode_t mode) = 0;
    virtual int RemoveDirectory(const char* path) = 0;
    virtual int Unlink(const char* path) = 0;
    // unlinkat without flags: removes the file NAME in the folder descriptor DIR.
    virtual int UnlinkAt(int dir, const char* name) = 0;
    // Renames without ever replacing an existing target (EEXIST then).
    virtual int RenameNoReplace(const char* from, const char* to) = 0;
    // Lists the folder without "." and "..", until the visitor answers false.
    virtual int ListDirectory(const char* path, const DirectoryVisitor& visitor) = 0;
    virtual int GetWorkingDirectory(char* buffer, size_t size) = 0;
    virtual int SetWorkingDirectory(const char* path) = 0;
    // Bytes free to an unprivileged caller on the volume holding the path.
    virtual int FreeSpace(const char* path, uint64_t* bytes) = 0;
    // statfs f_type of the volume holding the path.
    virtual int VolumeType(const char* path, uint64_t* type) = 0;

    // Stand-in for the volume-maintenance privilege that fast preallocation asks for: it is
    // always held on Linux, where fallocate needs no privilege; fakes refuse it.
    virtual bool QueryVolumePrivilege(bool* enabled) = 0;
    virtual bool SetVolumePrivilege(bool enable) = 0;
};

// The real calls.
FileApi& PosixFileApi();

// The interface in use: the real one unless a test installed another.
FileApi& Files();

// Installs a replacement (null restores the real one); returns the previous one.
FileApi* SetFileApiForTesting(FileApi* api);

}  // namespace platform
