#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "trovik/archive_ptr.h"

namespace tvktool {

// The member names of an open archive, in name order.
bool ListMemberNames(Zelvarn::Trovik::ArchiveHandle archive, std::vector<std::string>* names,
                     std::string* error);

// Reads every member whole (which checks sector checksums and data MD5s on the way) and
// compares it with the CRC32 and MD5 its attributes hold. Each failure is written to `err`;
// the result is the count of members that failed, or -1 when the archive cannot be walked.
int VerifyArchive(Zelvarn::Trovik::ArchiveHandle archive, std::ostream& out, std::ostream& err);

}  // namespace tvktool
