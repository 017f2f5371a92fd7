/*
 * Finds the highest numbered build folder beside an executable. FindNewestNumberedBuild splits the
 * path into folder and base name, compiles one name pattern and walks the folder; VisitEntry
 * judges each entry and keeps the best one in the caller's record, which it reaches through the
 * Walk passed as context. ParseBuildNumber applies the same pattern to a single name.
 */
#include "bootstrapper/numbered_build.h"

#include <optional>
#include <vector>

#include "bootstrapper/path_probe.h"
#include "bootstrapper/regex.h"
#include "core/file/file.h"
#include "core/string/compare.h"
#include "core/string/path.h"

namespace Bootstrapper {

namespace {

constexpr size_t kPatternBufferSize = 520;
// Compared with a strict less-than, so the longest executable path accepted has 258 characters.
constexpr size_t kPathLimit = 259;

// Gives no pattern when the quoted text reaches 520 characters. MatchBuildNumber then answers -1
// for every name, so the search ends without a build.
std::optional<Regex> CompileBuildPattern(const std::string& baseName) {
    // A name is matched literally: a "(" or "+" in it must not change the expression.
    const std::string pattern = "^" + QuoteRegex(baseName) + "\\.(?:\\w+\\.)?(\\d*)$";
    if (pattern.size() >= kPatternBufferSize) return std::nullopt;
    return Regex::Compile(pattern);
}

int32_t MatchBuildNumber(const std::optional<Regex>& pattern, const std::string& entryName) {
    if (!pattern) return -1;
    std::vector<std::optional<std::string_view>> groups;
    if (!pattern->Search(entryName, &groups) || groups.size() < 2) return -1;
    const std::string_view digits = groups[1].value_or(std::string_view());
    int64_t number = 0;
    for (char c : digits) {
        number = number * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value can't overflow however long the name is:
        // 2147483647 passes, 2147483648 gives -1.
        if (number > INT32_MAX) return -1;
    }
    return static_cast<int32_t>(number);
}

// The bare "." has to come last, since it also fits "Agent.beta.200". Case is ignored here but not
// in the pattern: "agent.100" gets a channel and is turned down later for its number.
int32_t ChannelOf(const std::string& baseName, const char* entryName) {
    const struct {
        const char* suffix;
        int32_t channel;
    } kPrefixes[] = {{".beta.", kChannelBeta}, {".ptr.", kChannelPtr}, {".", kChannelRetail}};
    for (const auto& prefix : kPrefixes) {
        const std::string text = baseName + prefix.suffix;
        if (Zelvarn::String::EqualNoCaseN(entryName, text.c_str(), text.size()))
            return prefix.channel;
    }
    return 0;
}

// Borrows the caller's objects, so it is valid only while the walk runs.
struct Walk {
    const std::string* folder;
    const std::string* baseName;
    const std::optional<Regex>* pattern;
    int32_t mask;
    NumberedBuildSearch::Result* result;
};

// Returns true on every path, because a rejected entry must not end the walk.
bool VisitEntry(const Zelvarn::File::DirectoryEntry* entry) {
    Walk& walk = *static_cast<Walk*>(entry->context);
    if (!entry->isFolder) return true;
    const int32_t wanted = walk.mask != 0 ? walk.mask : kChannelRetail;
    if ((ChannelOf(*walk.baseName, entry->name) & wanted) == 0) return true;
    const std::string buildFolder = JoinPath(entry->name, *walk.folder);
    const std::string executable = ProbePath(buildFolder, *walk.baseName + ".exe");
    if (executable.empty() || !Zelvarn::File::IsRegularFile(executable.c_str())) return true;
    const int32_t number = MatchBuildNumber(*walk.pattern, entry->name);
    // Strictly greater, so of two equal numbers, such as Agent.50 and Agent.beta.50, the one
    // visited first stays.
    if (number >= 0 && number > walk.result->bestBuild && executable.size() < kPathLimit) {
        walk.result->bestBuild = number;
        walk.result->path = executable;
    }
    return true;
}

}  // namespace

int32_t ParseBuildNumber(const std::string& baseName, const std::string& entryName) {
    return MatchBuildNumber(CompileBuildPattern(baseName), entryName);
}

void FindNewestNumberedBuild(const std::string& executablePath, NumberedBuildSearch& search) {
    const char* fileName = Zelvarn::String::FindFileName(executablePath.c_str());
    // Keeps the trailing separator; empty when the path is a bare file name, and then "." is
    // walked.
    std::string folder(executablePath.c_str(), fileName);
    const char* extension = Zelvarn::String::FindExtension(fileName, 0);
    search.baseName.assign(fileName, extension);
    // Clears an earlier result, which would otherwise compete with this search.
    search.result = {};

    const std::optional<Regex> pattern = CompileBuildPattern(search.baseName);
    for (int pass = 0; pass < 2; ++pass) {
        Walk walk{&folder, &search.baseName, &pattern, search.channelMask, &search.result};
        Zelvarn::File::ForEachFile(folder.empty() ? "." : folder.c_str(), &walk, &VisitEntry,
                                   false);
        // A mask that is already -1 covers every channel, so a second pass could find nothing new.
        if (search.result.bestBuild >= 0 || search.channelMask == -1) return;
        search.channelMask = -1;
    }
}

}  // namespace Bootstrapper
