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

// The regular files below a folder, named by their path below it, in name order. Symbolic
// links are left out (named in *skipped); names that cannot be member names fail.
bool CollectFolder(const std::string& folder, std::vector<FileToPack>* files,
                   std::vector<std::string>* skipped, std::string* error);

// Stores one file as a member.
bool AddFileMember(Zelvarn::Trovik::ArchiveHandle archive, const FileToPack& file,
                   const PackOptions& options, std::string* error);

}  // namespace tvktool
