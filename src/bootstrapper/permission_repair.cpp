/*
 * Walks a tree from the top down, repairing the access of each folder before listing it and of
 * each file before looking at its read-only state. One context travels through the whole
 * recursion: it carries the remaining depth, which each folder changes for its children and then
 * restores, and the success flag, which starts true and is only ever cleared. A failed repair
 * therefore does not stop the walk but decides its answer. The storage check used by the default
 * filter is kept apart from the context, in an atomic shared by the process.
 */
#include "bootstrapper/permission_repair.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/file/file.h"
#include "core/registry/access_repair.h"
#include "core/string/compare.h"
#include "log/record.h"
#include "platform/file/file_api.h"

namespace Bootstrapper {

namespace {

using Zelvarn::String::EqualNoCase;

// Null stands for the default answer, so installing null undoes an earlier check.
std::atomic<StorageActiveCheck> g_storageActive{nullptr};

const hlvn::log::Source& Main() {
    return hlvn::log::GetMainSource();
}

enum class EntryKind { kOther, kFile, kFolder };

struct EntryStatus {
    EntryKind kind = EntryKind::kOther;
    bool readOnly = false;  // the owner's write bit is clear
};

// The entry itself, never what a link points to.
EntryStatus StatusOf(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    EntryStatus out;
    // An entry that cannot be examined stays kOther, which the walk passes over, as it does a
    // link.
    if (error) return out;
    if (fs::is_directory(status)) out.kind = EntryKind::kFolder;
    if (fs::is_regular_file(status)) out.kind = EntryKind::kFile;
    out.readOnly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    return out;
}

void ClearReadOnly(const std::string& path, RepairWalkContext* context) {
    if (Zelvarn::File::SetNormalAttributes(path.c_str())) {
        HLVN_LOG(Main(), 2) << "Successfully set the file attributes of '" << path << "'";
    } else {
        HLVN_LOG(Main(), 4) << "Failed to set the file attributes of '" << path << "'";
        context->success = false;
    }
}

// False means either that nothing was needed or that the repair failed; only the failure clears
// success. Access is tested again after the change, so a repair counts only once it has taken
// effect. With force the first test is skipped.
bool RepairAccess(const std::string& path, RepairWalkContext* context, const char* what) {
    if (!context->force && HasFullAccess(path.c_str())) return false;
    if (EnsureAccess(path.c_str()) && HasFullAccess(path.c_str())) {
        HLVN_LOG(Main(), 2) << "Successfully repaired the " << what << " permissions of '" << path
                            << "'";
        return true;
    }
    HLVN_LOG(Main(), 4) << "Failed to fix the " << what << " permissions of '" << path << "'";
    context->success = false;
    return false;
}

void WalkEntry(const std::string& parent, std::string_view name, RepairWalkContext* context,
               bool isFolder) {
    std::string path = parent;
    // The name is empty only for the start of the walk, whose path is used as given.
    if (!name.empty()) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // This comes before the filter, so a name that would be skipped still fails the walk when its
    // path is too long.
    if (path.size() >= kRepairPathSize) {
        HLVN_LOG(Main(), 4) << "Failed to fix the permissions of a path too long for the walk: '"
                            << path << "'";
        context->success = false;
        return;
    }

    if (!isFolder && context->filter(name)) return;
    EntryStatus status = StatusOf(path);
    // The entry may be a link or may have changed since it was listed; a kind other than the
    // expected one is left alone without counting as a failure.
    if (isFolder ? status.kind != EntryKind::kFolder : status.kind != EntryKind::kFile) return;

    if (!isFolder) {
        // The status just read answers for the attributes unless the access repair changed
        // the mode since.
        if (RepairFileAccess(path, context)) {
            RepairFileAttributes(path, context);
        } else if (status.readOnly) {
            ClearReadOnly(path, context);
        }
        return;
    }
    // The repair precedes the listing because a folder without read access could not be listed.
    bool repaired = RepairFolderAccess(path, context);
    // At depth 0 the folder itself is still checked, but its children are visited only if it
    // needed repair. With a start depth of 2, "a/b" is checked and "a/b/deep" is not, unless a
    // folder above it was repaired.
    if (context->depth == 0 && !repaired) return;

    struct Child {
        std::string name;
        bool isFolder;
    };
    // The names are gathered first, so that no repair or descent runs inside the listing's
    // callback.
    std::vector<Child> children;
    // Links are listed as files and then left alone, as they are no regular files.
    platform::Files().ListDirectory(path.c_str(), [&](const char* child, bool childIsFolder) {
        children.push_back({child, childIsFolder});
        return true;
    });
    const int32_t saved = context->depth;
    if (repaired) {
        // A folder that had to be repaired makes everything below it suspect, so the depth limit
        // is lifted for its whole subtree.
        context->depth = -1;
    } else if (context->depth != -1) {
        --context->depth;
    }
    for (const Child& child : children) WalkEntry(path, child.name, context, child.isFolder);
    // Restored because the context is shared: the next sibling must start with the depth this
    // folder was given.
    context->depth = saved;
}

bool NoStorage() {
    return false;
}

}  // namespace

void SetStorageActiveCheck(StorageActiveCheck check) {
    g_storageActive.store(check);
}

bool DefaultRepairSkip(std::string_view name) {
    // The last dot decides, so ".DS_Store" has the extension "DS_Store" and is skipped, while
    // "run.log.1" has the extension "1" and is not.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view extension = name.substr(dot + 1);
    if (EqualNoCase(extension, "DS_Store") || EqualNoCase(extension, "log")) return true;
    // Loaded once, so the pointer tested for null is the same one that is called, even if another
    // thread replaces the check meanwhile.
    StorageActiveCheck active = g_storageActive.load();
    return EqualNoCase(extension, "lock") && (active ? active : &NoStorage)();
}

bool RepairFolderAccess(const std::string& path, RepairWalkContext* context) {
    return RepairAccess(path, context, "folder");
}

bool RepairFileAccess(const std::string& path, RepairWalkContext* context) {
    return RepairAccess(path, context, "file");
}

void RepairFileAttributes(const std::string& path, RepairWalkContext* context) {
    Zelvarn::File::FileInfo info{};
    // The attributes are read afresh, since the repair may already have made the file writable. A
    // failed query is logged but leaves success unchanged.
    if (!Zelvarn::File::GetInfo(path.c_str(), &info)) {
        HLVN_LOG(Main(), 4) << "Failed to get the file info of '" << path << "'";
        return;
    }
    if (info.attributes & Zelvarn::File::kAttrReadOnly) ClearReadOnly(path, context);
}

bool RepairPermissionsBelow(RepairSkipFilter filter, int32_t depth, const std::string& path,
                            bool force) {
    RepairWalkContext context;
    context.depth = depth;
    context.force = force;
    // The walk calls the filter without testing it, so it must be set here.
    context.filter = filter ? std::move(filter) : RepairSkipFilter(&DefaultRepairSkip);
    // The start is a folder or a file; the walk's own checks tell which.
    bool isFolder = StatusOf(path).kind == EntryKind::kFolder;
    WalkEntry(path, {}, &context, isFolder);
    return context.success;
}

}  // namespace Bootstrapper
