#pragma once

#include <string>

#include "core/win32file/file_types.h"
#include "core/win32file/layer_stack.h"

// The lock file beside a partial file ("<data>.lock"): whoever holds it open may rewrite the
// presence bitfield and the header. Its last-write time is refreshed on every presence write;
// one older than 50 seconds, or a missing one, is stale and may be taken over.
namespace Zelvarn::Storage {

inline constexpr int64_t kLockStaleNanoseconds = 50'000'000'000;

namespace PartialFileBase_Locking {
// Opens the lock file for reading and writing, created always and shared with nobody. Null
// (with the message recorded) when another process holds it.
File::StreamRecord* CreateLockFile(File::Layer* stack, const char* lockPath);
}  // namespace PartialFileBase_Locking

class PartialFileLock {
  public:
    PartialFileLock(File::LayerRef stack, std::string lockPath);
    ~PartialFileLock();
    PartialFileLock(const PartialFileLock&) = delete;
    PartialFileLock& operator=(const PartialFileLock&) = delete;

    bool Take();
    bool Held() const { return stream_ != nullptr; }
    // Before a presence write: without the lock, takes it over when the lock file is stale.
    // True when the lock is held afterwards.
    bool ReadyToWrite();
    // After a presence write with the lock.
    void Refresh();
    // Deletes the lock file, then closes it.
    void Release();
    const std::string& path() const { return path_; }

  private:
    bool IsStale() const;

    File::LayerRef stack_;
    std::string path_;
    File::StreamRecord* stream_ = nullptr;
};

}  // namespace Zelvarn::Storage
