/*
 * Creates files and folders for one user alone, writes to them completely, and judges whether a
 * program could be replaced by someone else. Creation opens the entry first and then checks and
 * changes it through the descriptor, so the checks and the changes concern the same object even if
 * the path is swapped meanwhile. The write functions resume after short writes and interruptions.
 * IsTrustedProgram works on paths instead and walks from the program's folder up to the root.
 */
#include "platform/crash/private_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file/safe_open.h"

namespace platform::crash {

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

bool OwnedByRootOrUs(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

bool WritableByOthers(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

int CreatePrivateFile(const char* path) {
    // The safe open makes no allocation, so it serves the crash handler too.
    int fd = SafeOpen(path, O_WRONLY | O_CREAT, kPrivateFile);
    if (fd < 0) return -1;
    struct stat info;
    // The open does not ask for truncation, so a refused file keeps its content. A link count
    // other than 1 means the file has another name, possibly in a place where it matters.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EPERM;
        return -1;
    }
    // An existing file keeps its old mode at the open, and the umask can take bits from a new one.
    // The mode is put right before the caller writes any data.
    if ((info.st_mode & 07777) != kPrivateFile && ::fchmod(fd, kPrivateFile) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int MakePrivateFolder(const char* path) {
    // EEXIST and EACCES go on to the open, which finds out whether there is a folder to use. If
    // there is none, the open's error is returned.
    if (::mkdir(path, kPrivateFolder) != 0 && errno != EEXIST && errno != EACCES) return errno;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ENOTDIR and ELOOP are what a plain file or a symbolic link gives with these flags.
    if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? EEXIST : errno;
    struct stat info;
    int result = 0;
    if (::fstat(fd, &info) != 0) {
        result = errno;
    } else if (info.st_uid != ::geteuid()) {
        result = EEXIST;
    } else if ((info.st_mode & 07777) != kPrivateFolder && ::fchmod(fd, kPrivateFolder) != 0) {
        result = errno;
    }
    ::close(fd);
    return result;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = ::write(fd, at, size);
        if (done < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since retrying it could loop for ever.
        if (done <= 0) return false;
        at += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = ::pwrite(fd, at, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        size -= static_cast<size_t>(done);
        // pwrite does not move the file position, so the offset has to advance with the data.
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool WriteAllVector(int fd, std::span<const WritePiece> pieces) {
    // The fixed limit keeps the array on the stack, without the heap. Too many pieces are refused
    // before anything is written.
    constexpr size_t kMaxPieces = 64;
    if (pieces.size() > kMaxPieces) return false;
    iovec vector[kMaxPieces];
    size_t total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        vector[i].iov_base = const_cast<void*>(pieces[i].data);
        vector[i].iov_len = pieces[i].size;
        total += pieces[i].size;
    }
    ssize_t done;
    do {
        done = ::writev(fd, vector, static_cast<int>(pieces.size()));
    } while (done < 0 && errno == EINTR);
    if (done < 0) return false;
    if (static_cast<size_t>(done) == total) return true;
    // A short write: the rest piece by piece.
    size_t skip = static_cast<size_t>(done);
    // With pieces of 8 and 5 bytes and 10 written, the first is skipped, 2 bytes remain to skip,
    // and the last 3 bytes of the second are written.
    for (const WritePiece& piece : pieces) {
        if (skip >= piece.size) {
            skip -= piece.size;
            continue;
        }
        if (!WriteAll(fd, static_cast<const char*>(piece.data) + skip, piece.size - skip)) {
            return false;
        }
        skip = 0;
    }
    return true;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

bool IsTrustedProgram(const char* path) {
    if (!path || !path[0]) return false;
    struct stat info;
    // lstat looks at the link itself, so a symbolic link is refused even when its target would
    // pass.
    if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (!OwnedByRootOrUs(info) || WritableByOthers(info)) return false;
    // Resolved first, so that the walk sees the real folders and not links or "..".
    char resolved[PATH_MAX];
    if (!::realpath(path, resolved)) return false;
    // Every folder from the program's own up to the root.
    bool own = true;
    for (;;) {
        char* slash = std::strrchr(resolved, '/');
        if (!slash) return false;
        // For "/opt/app/run" the rounds check "/opt/app", "/opt" and "/". The last one keeps its
        // slash, since an empty path could not be examined.
        if (slash == resolved) {
            slash[1] = '\0';
        } else {
            *slash = '\0';
        }
        if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        if (!OwnedByRootOrUs(info)) return false;
        // In a sticky folder others cannot rename or remove entries they do not own, which
        // protects the branch below it. They could still add files next to the program, so its own
        // folder gets no such exception.
        if (WritableByOthers(info) && (own || !(info.st_mode & S_ISVTX))) return false;
        own = false;
        if (resolved[1] == '\0') return true;
    }
}

}  // namespace platform::crash
