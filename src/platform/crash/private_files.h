#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Files and folders for crash reports, which can hold secrets from the process's memory: only
// the owner may read them, and nothing follows a symbolic link. Safe inside a signal handler.
namespace platform::crash {

// Creates or empties a file that only this user can read and write (0600), without following a
// symbolic link; an existing entry that is not a plain file of this user with a single name is
// refused and left as it is. The descriptor, or -1 with errno set.
int CreatePrivateFile(const char* path);

// Makes the folder (0700), or takes an existing one when it is a real folder (not a symbolic
// link) owned by this user, whose mode then becomes 0700. 0, or the errno of the failure
// (EEXIST for an entry that is not such a folder).
int MakePrivateFolder(const char* path);

// Writes all the bytes; false on an error.
bool WriteAll(int fd, const void* data, size_t size);
// Writes all the bytes at the offset; false on an error.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
struct WritePiece {
    const void* data;
    size_t size;
};
// All the pieces with one writev where the system takes them at once; at most 64 pieces.
bool WriteAllVector(int fd, std::span<const WritePiece> pieces);
void CloseFile(int fd);

// Whether a program may be started: a plain file (not a symbolic link), and it and every
// folder above it owned by root or this user and not writable by group or others (folders
// above its own may be so when they are sticky, like /tmp).
bool IsTrustedProgram(const char* path);

}  // namespace platform::crash
