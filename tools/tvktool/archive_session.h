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
    // Members written from now on try these codec-dispatcher types on each sector.
    void SetCodecs(const std::vector<uint16_t>& codecs);
    void SetCompressTables();
    // Closes the archive; for a writable one this writes its tables back. False with the
    // reason when that failed.
    bool Close(std::string* error);

    Zelvarn::Trovik::ArchiveHandle handle() const { return handle_; }
    const std::string& path() const { return path_; }

  private:
    Zelvarn::Trovik::ArchiveHandle handle_ = 0;
    std::string path_;
};

}  // namespace tvktool
