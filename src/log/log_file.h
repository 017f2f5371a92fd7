#pragma once

#include <string>

namespace hlvn::log {

// Starts the run's log: a FileSink on folder/fileName with the current UTC time inserted into
// the name (MakeTimestampedLogPath). A file that cannot be opened gives a log that writes
// nothing. Answers the log file's path.
std::string StartFileLog(const std::string& folder, const std::string& fileName);

// Inserts "-YYYYMMDDTHHMMSS" (and ".ffffff" when the microseconds are not 0) of the current UTC
// time before the last '.' of the path, or appends it when there is none.
std::string MakeTimestampedLogPath(const std::string& path);

// The position of the last '.' in the whole path, or npos.
std::string::size_type FindLastDot(const std::string& path);

// True when the path names the file the running log writes to.
bool IsCurrentLogPath(const std::string& path);
// Called when the log shuts down.
void ForgetCurrentLogPath();

}  // namespace hlvn::log
