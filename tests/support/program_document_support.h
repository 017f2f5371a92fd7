#pragma once

#include <filesystem>
#include <string>

namespace zvtest {

// Makes out a copy of program carrying the document in its ".zvcerts" section, through the
// packaging step (scripts/embed-metadata). Answers "" on success, else what went wrong.
std::string EmbedDocument(const std::filesystem::path& program, const std::filesystem::path& out,
                          const std::string& document);

}  // namespace zvtest
