#pragma once

#include <string>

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
    bool Extract(Zelvarn::Trovik::ArchiveHandle archive, const std::string& name,
                 std::string* error);

  private:
    int folder_ = -1;
    std::string path_;
};

}  // namespace tvktool
