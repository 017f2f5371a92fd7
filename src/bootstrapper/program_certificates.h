#pragma once

#include "bootstrapper/pe_certificates.h"

// The certificate entries of a program file of either kind: a PE file keeps them in its
// certificate table, one of our ELF programs in its ".zvcerts" section, which holds entries
// of the same layout (an 8-byte header {length, revision, type}, then the data) one after
// another. A program without the table or the section has none.
namespace Bootstrapper {

inline constexpr char kCertificateSectionName[] = ".zvcerts";

// The PE table of a file that starts with "MZ", the section of an ELF file; true when at
// least one entry was read.
bool ReadProgramCertificates(CertificateReaderResult& result, const char* path);

}  // namespace Bootstrapper
