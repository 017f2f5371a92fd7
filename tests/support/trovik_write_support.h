#pragma once

#include <cstdint>
#include <string>

#include "trovik/qfile.h"

// Helpers for tests that write archives.
namespace zvtest {

// Creates a member and writes the data in pieces of `piece` bytes; false when a step fails.
bool WriteMember(Zelvarn::Trovik::ArchiveHandle archive, const std::string& name,
                 const std::string& data, uint32_t flags, uint32_t piece = 7000);
// The member's block entry; all zero when it is not found.
Zelvarn::Trovik::ArchiveBlockEntry EntryOf(Zelvarn::Trovik::ArchiveHandle archive,
                                           const std::string& name);
std::string Md5Text(const std::string& data);
// A chunked patch whose BSDIFF40 body adds the differences of two files of one length.
std::string MakePatch(const std::string& source, const std::string& target);
uint32_t Crc32Of(const std::string& data);

}  // namespace zvtest
