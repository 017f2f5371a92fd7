#pragma once

// Deleting folder trees through the file-layer stack. Nothing here follows a symbolic link:
// a link inside the tree is deleted as the link itself, and a folder that is itself a link is
// refused.
namespace Zelvarn::File {

// False unless the path is a folder. Enumerates it (with a trailing separator), deletes each
// file, and empties and removes each sub-folder; a failure anywhere makes the result false,
// but the walk goes on.
bool DeleteDirectoryContents(const char* folder);

// The contents, then the folder itself.
bool RemoveDirectoryTree(const char* folder);

}  // namespace Zelvarn::File
