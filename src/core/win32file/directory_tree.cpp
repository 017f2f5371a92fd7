/*
 * Empties and removes folder trees by sending each step through the file-layer stack, so that
 * layers above the native one see the deletions. Only the link check goes to the platform
 * directly. The walk is depth first: a folder's entries are collected, files are deleted, and each
 * sub-folder is emptied by recursion before it is removed. Failures are gathered in a flag and do
 * not stop the walk.
 */
#include "core/win32file/directory_tree.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/win32file/error_record.h"
#include "core/win32file/layer_stack.h"
#include "core/win32file/path_rules.h"
#include "platform/file/file_api.h"

namespace Zelvarn::File {

namespace {

bool IsFolderThroughStack(const char* path) {
    OpParams params{};
    params.opcode = kOpGetKind;
    params.path = path;
    return DispatchFromTop(&params) && params.value == kKindFolder;
}

// A link to a folder answers to the folder's kind, so it is looked at on disk itself.
bool IsLink(const char* path) {
    char native[kNativePathBuffer];
    if (!ToNativePath(path, native, kMaxNativePathLong)) return false;
    // A trailing separator would make the system look through the link.
    for (size_t n = strlen(native); n > 1 && native[n - 1] == '/'; --n) native[n - 1] = 0;
    platform::FileStatus status;
    return platform::Files().StatPath(native, false, &status) == 0 && S_ISLNK(status.mode);
}

bool CollectEntry(const DirectoryEntry* entry) {
    // The context is the vector that DeleteDirectoryContents passes in; the name is copied into
    // it, so it stays usable after the enumeration.
    auto* entries = static_cast<std::vector<std::pair<std::string, bool>>*>(entry->context);
    entries->emplace_back(entry->name, entry->isFolder);
    return true;
}

bool PathOp(uint32_t op, const std::string& path) {
    OpParams params{};
    params.opcode = op;
    params.path = path.c_str();
    return DispatchFromTop(&params);
}

}  // namespace

bool DeleteDirectoryContents(const char* folder) {
    if (!folder || !IsFolderThroughStack(folder)) return false;
    if (IsLink(folder)) return Win32::Fail(kErrorInvalid);
    std::string base = folder;
    if (base.empty() || (base.back() != '/' && base.back() != '\\')) base += '/';

    // The names first: deleting while the folder is read could skip entries.
    std::vector<std::pair<std::string, bool>> entries;
    OpParams list{};
    list.opcode = kOpForEachFile;
    list.path = base.c_str();
    list.callback = &CollectEntry;
    list.context = &entries;
    if (!DispatchFromTop(&list)) return false;

    bool ok = true;
    for (const auto& [name, isFolder] : entries) {
        if (isFolder) {
            std::string sub = base + name + "/";
            // The call stands before `&& ok`; the other way round, one earlier failure would
            // short-circuit and skip the remaining entries.
            ok = DeleteDirectoryContents(sub.c_str()) && ok;
            // For folder "a" and entry "b" the path is "a/b/", which the recursion takes as its
            // base unchanged.
            ok = PathOp(kOpRemoveDirectory, sub) && ok;
        } else {
            ok = PathOp(kOpDelete, base + name) && ok;
        }
    }
    return ok;
}

bool RemoveDirectoryTree(const char* folder) {
    if (!folder) return false;
    bool ok = DeleteDirectoryContents(folder);
    // The removal is attempted even when emptying failed, but the result is then false.
    return PathOp(kOpRemoveDirectory, folder) && ok;
}

}  // namespace Zelvarn::File
