#pragma once

#include <string>
#include <vector>

#include "trovik/archive_ptr.h"

// Turns files on disk into archive members.
namespace tvktool {

struct PackOptions {
    bool compress = true;
    bool singleUnit = false;
    bool replace = false;  // an existing member of the name is replaced
};

struct FileToPack {
    std::string path;  // on disk
    std::string name;  // in the archive, '\' between folders
};

// A file on disk left out of the archive, and why.
struct SkippedFile {
    std::string path;
    std::string message;  // "skipping FIFO '...'", ...
};

// The regular files below a folder, named by their path below it, in name order. Symbolic
// links, FIFOs, sockets and devices are left out (in *skipped); names that cannot be member
// names fail.
bool CollectFolder(const std::string& folder, std::vector<FileToPack>* files,
                   std::vector<SkippedFile>* skipped, std::string* error);

// Member names ignore case, so of files whose names differ only in case the first in the list
// is kept and the others go to *skipped, each naming the kept one.
void DropCaseCollisions(std::vector<FileToPack>* files, std::vector<SkippedFile>* skipped);

// Stores one file as a member.
bool AddFileMember(Zelvarn::Trovik::ArchiveHandle archive, const FileToPack& file,
                   const PackOptions& options, std::string* error);

}  // namespace tvktool
