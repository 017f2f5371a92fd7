/*
 * Decides who may write presence data by keeping one file open for as long as the lock is held.
 * Take tries that open directly; ReadyToWrite tries it again later, but only when IsStale says the
 * old holder is gone; Refresh moves the write time forward so the lock does not look stale to
 * others.
 */
#include "storage/lock_file.h"

#include <string>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/time/time.h"
#include "storage/stack_ops.h"

namespace Zelvarn::Storage {

namespace PartialFileBase_Locking {

File::StreamRecord* CreateLockFile(File::Layer* stack, const char* lockPath) {
    File::StreamRecord* stream = OpenOn(stack, lockPath, File::kOpenLockFile);
    if (stream) return stream;
    std::string text =
        "Zelvarn::Storage::PartialFileBase::Locking::CreateLockFile - Fail to create lock: ";
    text += lockPath;
    File::AddError(3, text.c_str(), 2);
    File::GetThreadError()->errorCode = 3;
    return nullptr;
}

}  // namespace PartialFileBase_Locking

PartialFileLock::PartialFileLock(File::LayerRef stack, std::string lockPath)
    : stack_(std::move(stack)), path_(std::move(lockPath)) {}

PartialFileLock::~PartialFileLock() {
    Release();
}

bool PartialFileLock::Take() {
    if (stream_) return true;
    stream_ = PartialFileBase_Locking::CreateLockFile(stack_.get(), path_.c_str());
    return stream_ != nullptr;
}

bool PartialFileLock::IsStale() const {
    File::FileInfo info{};
    // A failed query counts as stale, which covers a holder that deleted its lock file on exit.
    if (!GetInfoOn(stack_.get(), path_.c_str(), &info)) return true;
    return info.lastWriteTime < Time::Now() - kLockStaleNanoseconds;
}

bool PartialFileLock::ReadyToWrite() {
    if (stream_) return true;
    if (IsStale()) Take();
    return stream_ != nullptr;
}

void PartialFileLock::Refresh() {
    if (stream_) File::SetWriteTime(stream_, Time::Now());
}

void PartialFileLock::Release() {
    if (!stream_) return;
    // Deleting after the close could remove a lock file that another process had just made.
    DeleteOn(stack_.get(), path_.c_str());
    File::Close(stream_);
    stream_ = nullptr;
}

}  // namespace Zelvarn::Storage
