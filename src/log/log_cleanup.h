#pragma once

#include <string>
#include <vector>

namespace hlvn::log {

inline constexpr int kMaxLogAgeDays = 14;
inline constexpr size_t kMaxLogFilesPerPrefix = 15;

// Removes the log files of the folder that are older than 14 days, and of each prefix all but
// the newest 15. A file belongs to the first prefix its name starts with (letter case ignored)
// and must end in ".log"; other files are never touched, nor is the running log's own file.
// Never fails: every error is swallowed.
void RemoveOldLogFiles(const std::string& folder, const std::vector<std::string>& prefixes);

// True when the name ends in ".log", letter case ignored.
bool IsLogFile(const std::string& name);

}  // namespace hlvn::log
