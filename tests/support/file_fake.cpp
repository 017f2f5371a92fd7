/*
 * Passes file calls to the POSIX implementation and, when asked, makes a chosen call fail or cuts
 * a read short. Wrappers that can fail first ask Faulted, which counts the call and decides
 * whether it is the one to break; otherwise the arguments go to real_ unchanged, except that reads
 * have their count capped by ReadLimit. The counters, planned faults and short-read state share
 * one mutex, held for the bookkeeping but not across the real call. The two volume privilege calls
 * answer from public fields instead of the real API.
 */
#include "support/file_fake.h"

#include <cerrno>

namespace zvtest {

// previous_ is the last member declared, so the mutex, counters and real_ are ready before
// SetFileApiForTesting makes this object reachable.
FakeFileApi::FakeFileApi()
    : real_(platform::PosixFileApi()), previous_(platform::SetFileApiForTesting(this)) {}

FakeFileApi::~FakeFileApi() {
    platform::SetFileApiForTesting(previous_);
}

void FakeFileApi::Fail(Call call, int nth, int error) {
    std::lock_guard<std::mutex> guard(lock_);
    // The target is stored as an absolute count: after 3 opens, nth 2 is kept as 5. There is one
    // slot for each kind, so a second Fail replaces one still waiting.
    faults_[call] = Fault{counts_[call] + nth, error};
}

void FakeFileApi::ShortRead(int nth, size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Read numbers come from the counter Fail uses, so a failed read counts too. If both name the
    // same read, the failure wins and the short read is passed over.
    shortNth_ = counts_[kRead] + nth;
    shortBytes_ = bytes;
}

int FakeFileApi::Count(Call call) const {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[call];
}

bool FakeFileApi::Faulted(Call call) {
    std::lock_guard<std::mutex> guard(lock_);
    // Counting before comparing makes the first call number 1, so an empty slot, with nth 0, does
    // not match.
    int n = ++counts_[call];
    if (faults_[call].nth != n) return false;
    errno = faults_[call].error;
    // Clearing the slot makes the fault fire once; a retry by the caller reaches the real file.
    faults_[call] = Fault{};
    return true;
}

// Call it after Faulted(kRead), which has already counted this read; the comparison with shortNth_
// relies on that.
size_t FakeFileApi::ReadLimit(int fd, size_t count, bool* ended) {
    std::lock_guard<std::mutex> guard(lock_);
    *ended = false;
    // The pretended end is tied to the descriptor and used up by one read. Reads of other files in
    // between leave it waiting.
    if (endedFd_ == fd) {
        endedFd_ = -1;
        *ended = true;
        return 0;
    }
    if (shortNth_ == counts_[kRead]) {
        shortNth_ = 0;
        endedFd_ = fd;
        // After ShortRead(1, 10), a read of 4096 is cut to 10 and the next on that descriptor
        // gives 0; a read of 4 stays 4.
        return count < shortBytes_ ? count : shortBytes_;
    }
    return count;
}

int FakeFileApi::Open(const char* path, int flags, mode_t mode) {
    if (Faulted(kOpen)) return -1;
    return real_.Open(path, flags, mode);
}

int FakeFileApi::OpenAt(int dir, const char* name, int flags, mode_t mode) {
    if (Faulted(kOpen)) return -1;
    return real_.OpenAt(dir, name, flags, mode);
}

// Close has no Call kind, so it is neither counted nor made to fail; the same holds for the other
// plain forwards below.
int FakeFileApi::Close(int fd) {
    return real_.Close(fd);
}

ssize_t FakeFileApi::Read(int fd, void* buffer, size_t count) {
    if (Faulted(kRead)) return -1;
    bool ended;
    size_t limit = ReadLimit(fd, count, &ended);
    // Returning here leaves the buffer and the real file position untouched.
    if (ended) return 0;
    return real_.Read(fd, buffer, limit);
}

ssize_t FakeFileApi::Write(int fd, const void* buffer, size_t count) {
    if (Faulted(kWrite)) return -1;
    return real_.Write(fd, buffer, count);
}

ssize_t FakeFileApi::ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
    if (Faulted(kRead)) return -1;
    bool ended;
    size_t limit = ReadLimit(fd, count, &ended);
    // The offset plays no part: the read after a short one gives 0 wherever in the file it is
    // aimed.
    if (ended) return 0;
    return real_.ReadAt(fd, buffer, limit, offset);
}

ssize_t FakeFileApi::WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) {
    if (Faulted(kWrite)) return -1;
    return real_.WriteAt(fd, buffer, count, offset);
}

int64_t FakeFileApi::Seek(int fd, int64_t offset, int whence) {
    if (Faulted(kSeek)) return -1;
    return real_.Seek(fd, offset, whence);
}

int FakeFileApi::Sync(int fd) {
    if (Faulted(kSync)) return -1;
    return real_.Sync(fd);
}

int FakeFileApi::Truncate(int fd, uint64_t size) {
    if (Faulted(kTruncate)) return -1;
    return real_.Truncate(fd, size);
}

int FakeFileApi::Allocate(int fd, int mode, uint64_t offset, uint64_t length) {
    if (Faulted(kAllocate)) return -1;
    return real_.Allocate(fd, mode, offset, length);
}

int FakeFileApi::Lock(int fd, int operation) {
    return real_.Lock(fd, operation);
}
int FakeFileApi::GetStatusFlags(int fd) {
    return real_.GetStatusFlags(fd);
}
int FakeFileApi::SetStatusFlags(int fd, int flags) {
    return real_.SetStatusFlags(fd, flags);
}

int FakeFileApi::StatHandle(int fd, platform::FileStatus* status) {
    if (Faulted(kStatHandle)) return -1;
    return real_.StatHandle(fd, status);
}

int FakeFileApi::StatPath(const char* path, bool followLinks, platform::FileStatus* status) {
    return real_.StatPath(path, followLinks, status);
}

int FakeFileApi::SetWriteTime(int fd, int64_t sec, int64_t nsec) {
    if (Faulted(kSetWriteTime)) return -1;
    return real_.SetWriteTime(fd, sec, nsec);
}

int FakeFileApi::SetMode(const char* path, mode_t mode) {
    return real_.SetMode(path, mode);
}

int FakeFileApi::MakeDirectory(const char* path, mode_t mode) {
    if (Faulted(kMakeDirectory)) return -1;
    return real_.MakeDirectory(path, mode);
}

int FakeFileApi::RemoveDirectory(const char* path) {
    return real_.RemoveDirectory(path);
}

int FakeFileApi::Unlink(const char* path) {
    if (Faulted(kUnlink)) return -1;
    return real_.Unlink(path);
}

int FakeFileApi::UnlinkAt(int dir, const char* name) {
    if (Faulted(kUnlink)) return -1;
    return real_.UnlinkAt(dir, name);
}

int FakeFileApi::RenameNoReplace(const char* from, const char* to) {
    if (Faulted(kRename)) return -1;
    return real_.RenameNoReplace(from, to);
}

int FakeFileApi::ListDirectory(const char* path, const platform::DirectoryVisitor& visitor) {
    // The fault covers the whole listing, so the visitor sees no entries.
    if (Faulted(kList)) return -1;
    return real_.ListDirectory(path, visitor);
}

int FakeFileApi::GetWorkingDirectory(char* buffer, size_t size) {
    return real_.GetWorkingDirectory(buffer, size);
}

int FakeFileApi::SetWorkingDirectory(const char* path) {
    return real_.SetWorkingDirectory(path);
}

int FakeFileApi::FreeSpace(const char* path, uint64_t* bytes) {
    return real_.FreeSpace(path, bytes);
}

int FakeFileApi::VolumeType(const char* path, uint64_t* type) {
    return real_.VolumeType(path, type);
}

bool FakeFileApi::QueryVolumePrivilege(bool* enabled) {
    *enabled = privilegeEnabled;
    return true;
}

bool FakeFileApi::SetVolumePrivilege(bool enable) {
    // A refusal leaves before the counter, so privilegeChanges counts accepted requests, including
    // those that set the value it already had.
    if (refusePrivilege) return false;
    ++privilegeChanges;
    privilegeEnabled = enable;
    return true;
}

}  // namespace zvtest
