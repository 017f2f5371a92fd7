#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "trovik/archive_ptr.h"

namespace tvktool {

struct MemberNames {
    std::vector<std::string> names;  // in name order, '\' between folders
    size_t unnamed = 0;              // live entries the listfile names no name for
};

// The names the listfile gives the members of an open archive. A member it cannot name (no
// listfile, a name too long for it or with a line break) is only counted.
bool ListMemberNames(Zelvarn::Trovik::ArchiveHandle archive, MemberNames* names,
                     std::string* error);

// "1 entry has" / "3 entries have" no name in the listfile.
std::string UnnamedNote(size_t unnamed);

// Reads every named member whole (which checks sector checksums and data MD5s on the way) and
// compares it with the CRC32 and MD5 its attributes hold; two names whose entries share one
// block fail too. Each failure is written to `err`; the result is the count of failures
// (entries without a name count as one), or -1 when the archive cannot be walked.
int VerifyArchive(Zelvarn::Trovik::ArchiveHandle archive, std::ostream& out, std::ostream& err);

}  // namespace tvktool
