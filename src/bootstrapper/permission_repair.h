#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Gives the current user full use of a tree that earlier installs (often under other
// accounts) left behind: each entry's access is checked and widened for this user alone, and
// read-only files are made writable. Symbolic links are never followed or changed.
namespace Bootstrapper {

// Answers true for a file name the walk must leave alone.
using RepairSkipFilter = std::function<bool(std::string_view name)>;

// Entries deeper than this many characters fail rather than being cut.
inline constexpr size_t kRepairPathSize = 1024;

struct RepairWalkContext {
    int32_t depth = -1;  // -1 unlimited, 0 no further descent, n levels more
    bool force = false;  // repair every entry, even one already fully usable
    bool success = true;
    RepairSkipFilter filter;
};

// The default filter, for files only: the extensions "DS_Store" and "log", and "lock" while
// the download storage layer is active (its lock files are its own), compared without regard
// to case.
bool DefaultRepairSkip(std::string_view name);

// Whether the download storage layer is active; the default answers false. Installed by
// whoever starts that layer.
using StorageActiveCheck = bool (*)();
void SetStorageActiveCheck(StorageActiveCheck check);

// Walks the path (a file or a folder); answers whether every repair that was needed worked.
// A null filter means the default one.
bool RepairPermissionsBelow(RepairSkipFilter filter, int32_t depth, const std::string& path,
                            bool force);

// The steps for one entry; the folder and file ones answer whether the entry was repaired.
bool RepairFolderAccess(const std::string& path, RepairWalkContext* context);
bool RepairFileAccess(const std::string& path, RepairWalkContext* context);
void RepairFileAttributes(const std::string& path, RepairWalkContext* context);

}  // namespace Bootstrapper
