#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trovik/archive_ptr.h"

// An archive the tool works on, closed (and, when writable, written back) at the end.
namespace tvktool {

// The newest message of the calling thread's error record, or "" when there is none.
std::string LastLibraryError();

class ArchiveSession {
  public:
    ArchiveSession() = default;
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;

    bool Open(const std::string& path, bool writable, std::string* error);
    // Set by Open when a write-cache backup lies beside the archive that the open left alone
    // (it was not taken from this archive); empty otherwise.
    const std::string& note() const { return note_; }
    // Members written from now on try these codec-dispatcher types on each sector.
    void SetCodecs(const std::vector<uint16_t>& codecs);
    void SetCompressTables();
    // Closes the archive; for a writable one this writes its tables back. False with the
    // reason when that failed, which says whether the write-cache backup was kept.
    bool Close(std::string* error);

    Zelvarn::Trovik::ArchiveHandle handle() const { return handle_; }
    const std::string& path() const { return path_; }

  private:
    Zelvarn::Trovik::ArchiveHandle handle_ = 0;
    std::string path_;
    std::string backup_;  // the write-cache backup's path beside the archive
    std::string note_;
};

}  // namespace tvktool
