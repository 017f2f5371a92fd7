/*
 * Deletes log files that are too old, and the oldest of those beyond the number allowed for each
 * name prefix. The folder is listed once, the names to remove are gathered first, and the removal
 * follows in a separate pass. Files that lack the log extension or match no prefix are left alone.
 */
#include "log/log_cleanup.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "core/time/time.h"
#include "log/log_file.h"
#include "log/record.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"

namespace hlvn::log {
namespace {

constexpr int64_t kNanosecondsPerDay = 86'400LL * 1'000'000'000;
// The file system counts from 1970, the time value from 2000.
constexpr int64_t kUnixToTimeValue =
    -static_cast<int64_t>(Zelvarn::Time::kFileTimeOf2000 - platform::kUnixEpochFileTime) * 100;

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty prefix matches every name.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

struct LogFile {
    int64_t time;
    std::string name;
};

void RemoveLogFiles(const std::string& folder, const std::vector<std::string>& prefixes) {
    platform::fs::FileSystem& fileSystem = platform::fs::CurrentFileSystem();
    std::vector<platform::fs::DirectoryEntry> entries;
    // A folder that cannot be listed is left as it is.
    if (!fileSystem.ListDirectory(folder, &entries)) return;

    const int64_t limit = Zelvarn::Time::Now() - kMaxLogAgeDays * kNanosecondsPerDay;
    std::vector<std::string> doomed;
    std::vector<std::vector<LogFile>> groups(prefixes.size());
    for (const auto& entry : entries) {
        if (!IsLogFile(entry.name)) continue;
        // The first matching prefix takes the file, so where prefixes overlap their order decides
        // which group it counts in.
        auto prefix = std::find_if(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
            return StartsWithNoCase(entry.name, p);
        });
        if (prefix == prefixes.end()) continue;
        int64_t time = entry.lastWriteTime + kUnixToTimeValue;
        // Files past the age limit join no group, so they do not use up places among the files
        // kept.
        if (time < limit)
            doomed.push_back(entry.name);
        else
            groups[static_cast<size_t>(prefix - prefixes.begin())].push_back({time, entry.name});
    }
    for (auto& group : groups) {
        // Also keeps the unsigned subtraction below from wrapping round.
        if (group.size() <= kMaxLogFilesPerPrefix) continue;
        // Oldest first, with the name settling equal times so that the choice does not depend on
        // the listing order. A group two over the limit loses its first two.
        std::sort(group.begin(), group.end(), [](const LogFile& a, const LogFile& b) {
            return std::tie(a.time, a.name) < std::tie(b.time, b.name);
        });
        for (size_t i = 0; i < group.size() - kMaxLogFilesPerPrefix; ++i)
            doomed.push_back(group[i].name);
    }

    for (const std::string& name : doomed) {
        std::string path = (std::filesystem::path(folder) / name).string();
        // The running log counts towards its prefix's files but is never removed: with the
        // clock set back, newer-stamped old files would otherwise push it out.
        if (IsCurrentLogPath(path)) continue;
        HLVN_LOG(GetMainSource(), 1) << "Removing old/extra log file: " << name;
        fileSystem.RemoveFile(path);  // a file that cannot go stays; the others still go
    }
}

}  // namespace

void RemoveOldLogFiles(const std::string& folder, const std::vector<std::string>& prefixes) {
    try {
        RemoveLogFiles(folder, prefixes);
    } catch (...) {
        // Clean-up is a courtesy: nothing here may stop the run.
    }
}

bool IsLogFile(const std::string& name) {
    static constexpr char kExtension[] = ".log";
    constexpr size_t kLength = sizeof kExtension - 1;
    // Without this a shorter name would make the index below wrap round.
    if (name.size() < kLength) return false;
    for (size_t i = 0; i < kLength; ++i)
        if (Lower(name[name.size() - kLength + i]) != kExtension[i]) return false;
    return true;
}

}  // namespace hlvn::log
