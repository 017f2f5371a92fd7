#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/file/file_api.h"

namespace zvtest {

// The real file calls with faults on request. While it lives it is the installed file API.
// One at a time.
class FakeFileApi : public platform::FileApi {
  public:
    enum Call {
        kOpen,   // Open and OpenAt
        kRead,   // Read and ReadAt
        kWrite,  // Write and WriteAt
        kAllocate,
        kRename,
        kTruncate,
        kSeek,
        kStatHandle,
        kSync,
        kUnlink,  // Unlink and UnlinkAt
        kMakeDirectory,
        kList,
        kSetWriteTime,
        kCallCount
    };

    FakeFileApi();
    ~FakeFileApi() override;
    FakeFileApi(const FakeFileApi&) = delete;
    FakeFileApi& operator=(const FakeFileApi&) = delete;

    // The nth call of the kind from now on (1 = the next) fails with the errno.
    void Fail(Call call, int nth, int error);
    // The nth read from now on gives at most `bytes`; the read after it on that file gives 0,
    // as if the file had ended there.
    void ShortRead(int nth, size_t bytes);
    // Calls of the kind made so far.
    int Count(Call call) const;

    bool refusePrivilege = false;  // the privilege cannot be enabled
    bool privilegeEnabled = true;  // what the query reports
    int privilegeChanges = 0;

    int Open(const char* path, int flags, mode_t mode) override;
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buffer, size_t count) override;
    ssize_t Write(int fd, const void* buffer, size_t count) override;
    ssize_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override;
    ssize_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override;
    int64_t Seek(int fd, int64_t offset, int whence) override;
    int Sync(int fd) override;
    int Truncate(int fd, uint64_t size) override;
    int Allocate(int fd, int mode, uint64_t offset, uint64_t length) override;
    int Lock(int fd, int operation) override;
    int GetStatusFlags(int fd) override;
    int SetStatusFlags(int fd, int flags) override;
    int StatHandle(int fd, platform::FileStatus* status) override;
    int StatPath(const char* path, bool followLinks, platform::FileStatus* status) override;
    int SetWriteTime(int fd, int64_t sec, int64_t nsec) override;
    int SetMode(const char* path, mode_t mode) override;
    int MakeDirectory(const char* path, mode_t mode) override;
    int RemoveDirectory(const char* path) override;
    int Unlink(const char* path) override;
    int UnlinkAt(int dir, const char* name) override;
    int RenameNoReplace(const char* from, const char* to) override;
    int ListDirectory(const char* path, const platform::DirectoryVisitor& visitor) override;
    int GetWorkingDirectory(char* buffer, size_t size) override;
    int SetWorkingDirectory(const char* path) override;
    int FreeSpace(const char* path, uint64_t* bytes) override;
    int VolumeType(const char* path, uint64_t* type) override;
    bool QueryVolumePrivilege(bool* enabled) override;
    bool SetVolumePrivilege(bool enable) override;

  private:
    // True (errno set) when this call is to fail.
    bool Faulted(Call call);
    // The byte limit for this read, or count.
    size_t ReadLimit(int fd, size_t count, bool* ended);

    struct Fault {
        int nth = 0;  // 0: none
        int error = 0;
    };
    mutable std::mutex lock_;
    std::array<int, kCallCount> counts_{};
    std::array<Fault, kCallCount> faults_{};
    int shortNth_ = 0;
    size_t shortBytes_ = 0;
    int endedFd_ = -1;
    platform::FileApi& real_;
    platform::FileApi* previous_;
};

}  // namespace zvtest
