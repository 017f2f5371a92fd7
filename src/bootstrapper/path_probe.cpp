/*
 * Builds a path one component at a time, joining each to the folder resolved so far and reading
 * that folder's entries only when the exact spelling is missing.
 */
#include "bootstrapper/path_probe.h"

#include "core/file/directories.h"
#include "core/file/file.h"
#include "core/string/compare.h"
#include "core/string/path.h"

namespace Bootstrapper {

std::string JoinPath(std::string_view name, std::string_view folder) {
    if (folder.empty()) return {};
    const std::string base(folder);
    const std::string tail(name);
    char joined[kMaxJoinedPath + 1];
    if (!Zelvarn::String::JoinPath(joined, sizeof joined, base.c_str(), tail.c_str())) return {};
    // Every separator takes the style of the first one.
    if (!Zelvarn::String::NormalizeSeparators(joined, joined, sizeof joined)) return {};
    return joined;
}

std::string ProbePath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty()) return {};
    size_t start = 0;
    while (start < name.size()) {
        size_t end = start;
        while (end < name.size() && !Zelvarn::String::IsSeparator(name[end])) ++end;
        const std::string component(name.substr(start, end - start));
        start = end + 1;
        if (component.empty()) continue;
        std::string next = JoinPath(component, path);
        if (next.empty()) return {};
        if (Zelvarn::File::GetKind(next.c_str()) == Zelvarn::File::kKindMissing) {
            std::string found;
            Zelvarn::File::ListDirectory(path.c_str(), [&](const char* entry) {
                if (!Zelvarn::String::EqualNoCase(entry, component.c_str())) return true;
                found = entry;
                return false;
            });
            // The join is repeated with the entry's own spelling, since next still holds the
            // spelling that does not exist. That spelling can still fail to join, hence the second
            // check.
            if (!found.empty()) next = JoinPath(found, path);
            if (next.empty()) return {};
        }
        path = std::move(next);
    }
    return path;
}

}  // namespace Bootstrapper
