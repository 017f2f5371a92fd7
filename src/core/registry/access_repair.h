#pragma once

// Whether the current user has full use of a file or folder, and widening that for the current
// user alone when not. Paths are UTF-8. Nothing here follows a symbolic link when it changes
// permissions, grants anyone but the current user, or opens an object to everyone.

// Read, write and (for a folder) enter, for the effective user.
bool HasFullAccess(const char* path);

// Full control for the current user; every change made or none. False when it could not be
// granted, in which case nothing was written.
bool GrantFullControl(const char* path);

// Resets the object's access list to its plain owner, group and other rights, the owner's
// full; removes every named entry and the inherited list. Never widens anyone's rights but
// the owner's.
bool ResetDacl(const char* path);

// Grants, and checks; when that fails resets, grants again and checks; when that fails too
// resets and answers the check.
bool EnsureAccess(const char* path);
