/*
 * Puts the file interface on top of Linux system calls and hands out the instance callers use.
 * Files() returns an installed replacement if there is one, else the shared Posix object, which
 * holds no state of its own. A failed system call comes back as -1 with errno, so clean-up after a
 * failure has to keep errno intact. Both stat calls fill their result through FromStatx, and
 * SetMode relies on OpenPathWithoutLinks to reach its target.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"

namespace platform {

namespace {

// Returns 0 so that the stat methods can end with it directly. stx_blocks counts 512-byte units
// whatever the block size of the file system: 8 blocks are 4096 bytes.
int FromStatx(const struct statx& sx, FileStatus* status) {
    status->size = sx.stx_size;
    status->allocated = sx.stx_blocks * 512;
    status->mode = sx.stx_mode;
    // A file system without a birth time leaves this bit clear, and stx_btime then holds nothing
    // usable. The last write time stands in for it.
    if (sx.stx_mask & STATX_BTIME) {
        status->creationSec = sx.stx_btime.tv_sec;
        status->creationNsec = sx.stx_btime.tv_nsec;
    } else {
        status->creationSec = sx.stx_mtime.tv_sec;
        status->creationNsec = sx.stx_mtime.tv_nsec;
    }
    status->writeSec = sx.stx_mtime.tv_sec;
    status->writeNsec = sx.stx_mtime.tv_nsec;
    status->accessSec = sx.stx_atime.tv_sec;
    status->accessNsec = sx.stx_atime.tv_nsec;
    // Major number in the high half, minor in the low half, so different pairs cannot collide: 8
    // and 1 give 0x800000001.
    status->device = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    status->inode = sx.stx_ino;
    status->links = sx.stx_nlink;
    return 0;
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

class Posix final : public FileApi {
  public:
    int Open(const char* path, int flags, mode_t mode) override {
        return OpenAt(AT_FDCWD, path, flags, mode);
    }
    // Open comes through here too, so the retry after an interrupting signal covers both.
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
        int fd;
        do fd = ::openat(dir, name, flags, mode);
        while (fd < 0 && errno == EINTR);
        return fd;
    }
    // Not repeated on EINTR, unlike the calls below: Linux has released the descriptor by then,
    // and a second close could hit one that another thread has just been given.
    int Close(int fd) override { return ::close(fd); }
    // Only an interrupted call that moved no data is repeated. A short count is returned as it is
    // and 0 means end of file, so callers that need the full length must loop.
    ssize_t Read(int fd, void* buffer, size_t count) override {
        ssize_t n;
        do n = ::read(fd, buffer, count);
        while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t Write(int fd, const void* buffer, size_t count) override {
        ssize_t n;
        do n = ::write(fd, buffer, count);
        while (n < 0 && errno == EINTR);
        return n;
    }
    // Leaves the descriptor's file position alone, so it can be mixed with Read and Seek.
    ssize_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
        ssize_t n;
        do n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        return n;
    }
    // On Linux a descriptor opened with O_APPEND appends here whatever the offset says.
    ssize_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
        ssize_t n;
        do n = ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        return n;
    }
    int64_t Seek(int fd, int64_t offset, int whence) override {
        return ::lseek(fd, static_cast<off_t>(offset), whence);
    }
    int Sync(int fd) override { return ::fsync(fd); }
    int Truncate(int fd, uint64_t size) override {
        int rc;
        do rc = ::ftruncate(fd, static_cast<off_t>(size));
        while (rc < 0 && errno == EINTR);
        return rc;
    }
    int Allocate(int fd, int mode, uint64_t offset, uint64_t length) override {
        int rc;
        do rc = ::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(length));
        while (rc < 0 && errno == EINTR);
        return rc;
    }
    // A blocking flock can wait long enough for a signal to arrive, and the wait then starts
    // again. With LOCK_NB a held lock comes back at once as EWOULDBLOCK, which is not retried.
    int Lock(int fd, int operation) override {
        int rc;
        do rc = ::flock(fd, operation);
        while (rc < 0 && errno == EINTR);
        return rc;
    }
    int GetStatusFlags(int fd) override { return ::fcntl(fd, F_GETFL); }
    int SetStatusFlags(int fd, int flags) override { return ::fcntl(fd, F_SETFL, flags); }
    int StatHandle(int fd, FileStatus* status) override {
        struct statx sx;
        // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
        if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &sx) != 0) return -1;
        return FromStatx(sx, status);
    }
    int StatPath(const char* path, bool followLinks, FileStatus* status) override {
        struct statx sx;
        int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
        if (::statx(AT_FDCWD, path, flags, kStatxMask, &sx) != 0) return -1;
        return FromStatx(sx, status);
    }
    int SetWriteTime(int fd, int64_t sec, int64_t nsec) override {
        struct timespec times[2];
        times[0].tv_sec = 0;
        // Keeps the access time as it is; tv_sec is ignored for this entry.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(sec);
        times[1].tv_nsec = static_cast<long>(nsec);
        return ::futimens(fd, times);
    }
    int SetMode(const char* path, mode_t mode) override {
        // Through the object's descriptor, reached without a link on the way.
        const int fd = OpenPathWithoutLinks(path);
        if (fd < 0) return -1;
        struct stat st;
        int rc = ::fstat(fd, &st);
        // The walk opens a link in the last place as the link itself, so it has to be turned down
        // here.
        if (rc == 0 && S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            rc = -1;
        }
        // fchmod does not accept an O_PATH descriptor. The /proc entry leads to the very object
        // that was opened, even if the path has been renamed since.
        if (rc == 0) rc = ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
        const int error = errno;
        ::close(fd);
        errno = error;
        return rc;
    }
    int MakeDirectory(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
    int RemoveDirectory(const char* path) override { return ::rmdir(path); }
    int Unlink(const char* path) override { return ::unlink(path); }
    int UnlinkAt(int dir, const char* name) override { return ::unlinkat(dir, name, 0); }
    int RenameNoReplace(const char* from, const char* to) override {
        // The kernel checks and renames in one step, so no target can slip in between.
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
        // File systems without the flag: a hard link cannot replace a target either.
        const int error = errno;
        if (error != EINVAL && error != ENOSYS) return -1;
        if (::link(from, to) != 0) {
            // EEXIST is a true answer about the target. Any other link failure only shows that the
            // fallback does not work here either, so the first error is reported.
            if (errno != EEXIST) errno = error;
            return -1;
        }
        return ::unlink(from);
    }
    int ListDirectory(const char* path, const DirectoryVisitor& visitor) override {
        DIR* dir = ::opendir(path);
        if (!dir) return -1;
        int fd = ::dirfd(dir);
        for (;;) {
            // readdir returns null both at the end and on failure; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            struct dirent* entry = ::readdir(dir);
            if (!entry) break;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems do not fill in the type. The lookup does not follow links, so a
            // link to a folder counts as a file, as it does with DT_LNK.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
                isFolder = S_ISDIR(st.st_mode);
            }
            if (!visitor(name, isFolder)) break;
        }
        // closedir may change errno, which decides the result.
        int saved = errno;
        ::closedir(dir);
        errno = saved;
        return saved == 0 ? 0 : -1;
    }
    int GetWorkingDirectory(char* buffer, size_t size) override {
        return ::getcwd(buffer, size) ? 0 : -1;
    }
    int SetWorkingDirectory(const char* path) override { return ::chdir(path); }
    // Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    int FreeSpace(const char* path, uint64_t* bytes) override {
        struct statvfs vfs;
        if (::statvfs(path, &vfs) != 0) return -1;
        *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        return 0;
    }
    int VolumeType(const char* path, uint64_t* type) override {
        struct statfs fs;
        if (::statfs(path, &fs) != 0) return -1;
        *type = static_cast<uint64_t>(fs.f_type);
        return 0;
    }
    // Nothing is queried. SetVolumePrivilege stores nothing either, so the answer stays true after
    // any call to it.
    bool QueryVolumePrivilege(bool* enabled) override {
        *enabled = true;
        return true;
    }
    bool SetVolumePrivilege(bool) override { return true; }
};

// Null means the real implementation. The pointer is not owned, so a replacement must outlive its
// installation and every reference taken from Files().
std::atomic<FileApi*> g_override{nullptr};

}  // namespace

FileApi& PosixFileApi() {
    static Posix posix;
    return posix;
}

FileApi& Files() {
    FileApi* api = g_override.load(std::memory_order_acquire);
    return api ? *api : PosixFileApi();
}

// Returns the previous pointer so that a test can restore it. The exchange pairs with the acquire
// load in Files(): a thread that sees the new pointer also sees the object fully built.
FileApi* SetFileApiForTesting(FileApi* api) {
    return g_override.exchange(api, std::memory_order_acq_rel);
}

}  // namespace platform
