#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/win32file/file_types.h"

namespace Zelvarn::File {
struct Layer;
}

namespace zvtest {

// A streamed archive storage for tests of repair on demand. The file at `path` is the local
// copy (written from the remote copy at the start, then corruptible); `remote` is the good
// copy that fetches come from. Each block has a presence bit: a read of a block whose bit is
// clear fetches it from the remote copy first. While it lives, a file layer on top of the
// file stack serves the reads of streams opened on `path`, and the archive library's
// streaming seam answers for them. One at a time.
class FakeStreamedFile {
  public:
    static constexpr uint32_t kBlockSize = 512;

    FakeStreamedFile(std::string path, std::string remote);
    ~FakeStreamedFile();
    FakeStreamedFile(const FakeStreamedFile&) = delete;
    FakeStreamedFile& operator=(const FakeStreamedFile&) = delete;

    // XORs a byte of the local copy; the presence bits stay as they are.
    void CorruptLocal(uint64_t position, uint8_t mask = 0xFF);
    // Clears the presence bits of the blocks the range touches.
    void MarkMissing(uint64_t position, uint64_t length);
    bool IsPresent(uint64_t position, uint64_t length) const;
    // A read-only storage refuses to mark ranges remote.
    void SetReadOnly(bool readOnly);

    // Blocks fetched from the remote copy, and ranges marked remote through the seam.
    int fetches() const;
    int marks() const;
    const std::string& path() const { return path_; }

    // The seam's answers, for the streams of this file.
    bool Owns(Zelvarn::File::StreamRecord* stream) const;
    bool MarkRemote(Zelvarn::File::StreamRecord* stream, uint64_t position, uint64_t length);
    bool ReadOnly() const;
    // Fetches the missing blocks of a range of the stream's file.
    bool Fetch(uint64_t position, uint64_t length);
    void Track(Zelvarn::File::StreamRecord* stream, bool open);

  private:
    std::string path_;
    std::string remote_;
    mutable std::mutex lock_;
    std::vector<bool> present_;
    std::set<Zelvarn::File::StreamRecord*> streams_;
    bool readOnly_ = false;
    int fetches_ = 0;
    int marks_ = 0;
    Zelvarn::File::Layer* layer_ = nullptr;
};

}  // namespace zvtest
