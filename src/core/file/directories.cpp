/*
 * Creates a path's parent folders and lists the names in a folder. EnsureParentDirectory sends its
 * kind queries and its create through one reference to the stack below streaming, while
 * ListDirectory goes through ForEachFile and so starts at the top layer.
 */
#include "core/file/directories.h"

#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/win32file/error_record.h"
#include "core/string/path.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File {

namespace {

bool CollectName(const DirectoryEntry* entry) {
    // The name is copied because the list is read after the walk has ended.
    static_cast<std::vector<std::string>*>(entry->context)->emplace_back(entry->name);
    return true;
}

uint32_t KindBelowStreaming(Layer* stack, const char* path) {
    OpParams params{};
    params.opcode = kOpGetKind;
    params.path = path;
    return FileDispatch(stack, &params) ? static_cast<uint32_t>(params.value) : kKindMissing;
}

}  // namespace

bool EnsureParentDirectory(const char* path) {
    char folder[kPathCharacters];
    if (!String::SplitPath({sizeof folder, nullptr, 0}, path, folder)) {
        // A folder part too long for a path, recorded as the native layer records one.
        return Win32::FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    }
    if (!folder[0]) return true;
    LayerRef stack = GetStackBelowStreaming();
    if (KindBelowStreaming(stack.get(), folder) == kKindFolder) return true;
    OpParams create{};
    create.opcode = kOpCreateDirectory;
    create.path = folder;
    create.recursive = true;
    create.grantAccess = true;
    if (FileDispatch(stack.get(), &create)) return true;
    // The create may have failed because another process made the folder after the first query, so
    // the kind is asked once more.
    return KindBelowStreaming(stack.get(), folder) != kKindMissing;
}

bool ListDirectory(const char* folder, const std::function<bool(const char* name)>& visitor) {
    std::vector<std::string> names;
    if (!ForEachFile(folder, &names, &CollectName, false)) return false;
    // The walk is over by now, so a visitor may change the folder. Stopping early still counts as
    // success.
    for (const std::string& name : names)
        if (!visitor(name.c_str())) break;
    return true;
}

}  // namespace Zelvarn::File
