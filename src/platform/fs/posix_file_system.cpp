/*
 * Implements the FileSystem interface on POSIX calls. Opening goes through SafeOpen and hands the
 * descriptor to a PosixOutputFile, which writes and closes through Files(); listing, removal and
 * time changes call the system directly. The file system object holds no state, so the single
 * instance from RealFileSystem can serve every caller. Times are converted both ways between one
 * nanosecond count and the system's seconds and nanoseconds.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"
#include "platform/fs/file_system.h"

namespace platform::fs {
namespace {

using platform::Files;
using platform::SafeOpen;

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// Owns the descriptor from construction on and closes it exactly once, in the destructor.
class PosixOutputFile : public OutputFile {
  public:
    explicit PosixOutputFile(int fd) : fd_(fd) {}
    ~PosixOutputFile() override { Files().Close(fd_); }

    bool Write(std::string_view bytes) override {
        const char* data = bytes.data();
        size_t left = bytes.size();
        // A write may take only part of the bytes: if 4 of 10 are taken, the next call offers the
        // remaining 6. Empty input makes no call and succeeds; after a failure, the bytes already
        // taken stay in the file.
        while (left > 0) {
            ssize_t written = Files().Write(fd_, data, left);
            if (written < 0) return false;
            data += written;
            left -= static_cast<size_t>(written);
        }
        return true;
    }

  private:
    int fd_;
};

class PosixFileSystem : public FileSystem {
  public:
    std::unique_ptr<OutputFile> OpenForWrite(const std::string& path, OpenMode mode) override {
        int flags = O_WRONLY | O_CREAT;
        flags |= mode == OpenMode::kAppend ? O_APPEND : O_TRUNC;
        const int fd = SafeOpen(path.c_str(), flags, 0644);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixOutputFile>(fd);
    }

    bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>* entries) override {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return false;
        int dirFd = ::dirfd(dir);
        // Cleared only once the folder is open, so a failed call leaves the caller's list as it
        // was.
        entries->clear();
        while (dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            struct stat info;
            // The entry may have gone since it was listed; it is then left out.
            if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            entries->push_back(
                {name, static_cast<int64_t>(info.st_mtim.tv_sec) * kNanosecondsPerSecond +
                           info.st_mtim.tv_nsec});
        }
        ::closedir(dir);
        return true;
    }

    bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

    bool SetLastWriteTime(const std::string& path, int64_t time) override {
        // Floor division, so that times before 1970 keep a non-negative nanosecond part.
        int64_t seconds = time / kNanosecondsPerSecond;
        int64_t nanoseconds = time % kNanosecondsPerSecond;
        // For -1 the division gives 0 seconds and -1 nanoseconds, which becomes -1 seconds and
        // 999,999,999 nanoseconds.
        if (nanoseconds < 0) {
            nanoseconds += kNanosecondsPerSecond;
            --seconds;
        }
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(nanoseconds);
        // Sets a link's own time, the same one that ListDirectory reads.
        return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
};

}  // namespace

FileSystem& RealFileSystem() {
    // Never destroyed: logging may still reach it from the exit of other statics.
    static PosixFileSystem* real = new PosixFileSystem;
    return *real;
}

}  // namespace platform::fs
