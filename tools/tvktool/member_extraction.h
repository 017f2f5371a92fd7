#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trovik/archive_ptr.h"

// Writes archive members out as files. A member's path always stays below the target
// folder: unsafe names are refused, and no symbolic link on the way is followed.
namespace tvktool {

class ExtractionTarget {
  public:
    ExtractionTarget() = default;
    ~ExtractionTarget();
    ExtractionTarget(const ExtractionTarget&) = delete;
    ExtractionTarget& operator=(const ExtractionTarget&) = delete;

    // Creates the folder when it is missing.
    bool Open(const std::string& folder, std::string* error);
    // Writes one member; one whose bytes differ from the CRC32 or MD5 the archive records for
    // it fails and leaves its target as it was.
    bool Extract(Zelvarn::Trovik::ArchiveHandle archive, const std::string& name,
                 std::string* error);

  private:
    // The folder of the first `count` parts below the target, made when missing. The folders
    // of the last member stay open, so members of one folder walk and make nothing again.
    int FolderOf(const std::vector<std::string>& parts, size_t count);
    void CloseFoldersFrom(size_t depth);

    int folder_ = -1;
    std::string path_;
    std::vector<std::string> openParts_;
    std::vector<int> openFolders_;  // openFolders_[i]: the folder of openParts_[0..i]
    std::unique_ptr<char[]> buffer_;
};

}  // namespace tvktool
