#pragma once

#include <functional>

#include "core/win32file/directory_tree.h"

namespace Zelvarn::File {

// Makes sure the folder part of the path exists, working below the streaming layer. True for
// a path without a folder part; false when the folder part does not fit 260 characters.
bool EnsureParentDirectory(const char* path);

// Collects the entry names first, then hands each to the visitor until it answers false.
bool ListDirectory(const char* folder, const std::function<bool(const char* name)>& visitor);

}  // namespace Zelvarn::File
