/*
 * Opens files so that a planted link, FIFO or second name cannot redirect a write. SafeOpen and
 * SafeCreateTemporaryAt both end in SafeOpenAt, which opens first, checks the descriptor it got
 * and only then truncates. OpenPathWithoutLinks is separate: it walks a path folder by folder with
 * direct system calls, not through Files().
 */
#include "platform/file/safe_open.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file/file_api.h"

namespace platform {

namespace {

// The error is passed by value, so it survives whatever Close does to errno.
int Refuse(FileApi& api, int fd, int error) {
    api.Close(fd);
    errno = error;
    return -1;
}

// O_RDONLY combined with O_CREAT, O_TRUNC or O_APPEND counts as writing too, and so never follows
// a link.
bool Writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND));
}

}  // namespace

int SafeOpen(const char* path, int flags, mode_t mode, unsigned options) {
    return SafeOpenAt(AT_FDCWD, path, flags, mode, options);
}

int SafeOpenAt(int dir, const char* name, int flags, mode_t mode, unsigned options) {
    FileApi& api = Files();
    const bool writes = Writes(flags);
    const bool truncates = flags & O_TRUNC;
    const bool replaces = truncates || (options & kSafeOpenWillTruncate);
    // Truncation waits until the file is known to be ours alone.
    int open = (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (writes || !(options & kSafeOpenFollowLink)) open |= O_NOFOLLOW;
    mode_t createMode = mode;
    // A file with a second name takes two rounds: the first removes the name, the second creates a
    // new file. The third is for a new file that gains another name before the check.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = api.OpenAt(dir, name, open, createMode);
        if (fd < 0) {
            // A FIFO without a reader or a socket: not a file either way.
            if (errno == ENXIO) errno = EACCES;
            return -1;
        }
        FileStatus status;
        // Looks at the descriptor, not the name, so what is checked is what was opened.
        if (api.StatHandle(fd, &status) != 0) return Refuse(api, fd, errno);
        if (S_ISDIR(status.mode)) return Refuse(api, fd, EISDIR);
        if (!S_ISREG(status.mode)) return Refuse(api, fd, EACCES);
        if (writes && status.links > 1) {
            if (!replaces) return Refuse(api, fd, EMLINK);
            // The other name keeps its file; this name gets a new one.
            api.Close(fd);
            // A name that is already gone is as good as one removed here.
            if (api.UnlinkAt(dir, name) != 0 && errno != ENOENT) return -1;
            // Without O_CREAT the new file takes over the old permissions, less write access for
            // group and others and the special bits: 0666 becomes 0644.
            if (!(flags & O_CREAT)) createMode = status.mode & 0755;
            // O_EXCL makes the next open fail if anything has taken the name since.
            open |= O_CREAT | O_EXCL;
            continue;
        }
        if (writes && truncates && status.size != 0 && api.Truncate(fd, 0) != 0)
            return Refuse(api, fd, errno);
        // F_SETFL replaces the whole set of flags, so the current ones are read first.
        const int statusFlags = api.GetStatusFlags(fd);
        if (statusFlags < 0 || api.SetStatusFlags(fd, statusFlags & ~O_NONBLOCK) != 0)
            return Refuse(api, fd, errno);
        return fd;
    }
    errno = EMLINK;
    return -1;
}

int SafeCreateTemporaryAt(int dir, const char* name, mode_t mode, std::string* temporary) {
    const char* slash = strrchr(name, '/');
    const std::string folder(name, slash ? slash + 1 - name : 0);
    std::string base = slash ? slash + 1 : name;
    // A dot, 200 bytes and the 13 of the mark make 214, under the limit of 255.
    if (base.size() > 200) base.resize(200);  // room for the marks within NAME_MAX
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint32_t random = 0;
        if (getrandom(&random, sizeof random, 0) != sizeof random) return -1;
        char mark[16];
        snprintf(mark, sizeof mark, ".%08x.tmp", random);
        std::string candidate = folder + "." + base + mark;
        const int fd = SafeOpenAt(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            *temporary = std::move(candidate);
            return fd;
        }
        // Only a taken name is worth another random number.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int OpenPathWithoutLinks(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    const std::string text(path);
    int dir = text[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    if (text[0] == '/' && dir < 0) return -1;
    // Runs between an openat and the use of its errno, so it must preserve it. AT_FDCWD is not a
    // real descriptor and is skipped.
    auto closeDir = [&dir] {
        if (dir != AT_FDCWD) {
            const int error = errno;
            ::close(dir);
            errno = error;
        }
    };
    // The components, without empty and "." ones.
    std::vector<std::string> parts;
    // "/a//b/./c" gives a, b and c. A ".." is kept and opened like any folder.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('/', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = end + 1;
    }
    // Paths such as "/" or "." name the starting folder itself.
    if (parts.empty()) {
        const int fd = ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        closeDir();
        return fd;
    }
    // The parent is closed as soon as the next folder is open, so at most two descriptors are
    // held.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        closeDir();
        if (next < 0) return -1;
        dir = next;
    }
    const int fd = ::openat(dir, parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    closeDir();
    return fd;
}

}  // namespace platform
