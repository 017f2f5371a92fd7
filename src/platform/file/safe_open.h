#pragma once

#include <sys/types.h>

#include <string>

// The one way the program opens a file it writes (and the files it reads from places others can
// write to). On top of open(2):
// - a symbolic link in the last component is never followed (ELOOP);
// - anything but a regular file is refused at once, without waiting on a FIFO or a device
//   (EISDIR for a folder, EACCES otherwise): the open is non-blocking until the type is known;
// - a file with a second name (a hard link) is never written through: an open that truncates
//   (O_TRUNC, or kSafeOpenWillTruncate) puts a new empty file in place of the name, any other
//   write open is refused (EMLINK).
// Descriptors are close-on-exec and never a controlling terminal. The calls go through the
// installed file interface (platform::Files()), so test fakes see them. -1 with errno on failure.
namespace platform {

// Options, or-ed together.
// A read-only open follows a link in the last component (a file the user named).
inline constexpr unsigned kSafeOpenFollowLink = 1u << 0;
// The caller empties the file itself after the open (after taking a lock, say): a file with
// a second name is replaced as for O_TRUNC, a file with one name is left as it is.
inline constexpr unsigned kSafeOpenWillTruncate = 1u << 1;

// open(PATH, FLAGS, MODE) with the rules above. FLAGS are the open(2) flags.
int SafeOpen(const char* path, int flags, mode_t mode, unsigned options = 0);

// The same for NAME relative to the folder descriptor DIR (AT_FDCWD: the working folder).
int SafeOpenAt(int dir, const char* name, int flags, mode_t mode, unsigned options = 0);

// Creates a new file beside NAME in DIR for writing (O_RDWR | O_CREAT | O_EXCL), named
// ".NAME.XXXXXXXX.tmp" (the name cut to fit), to be renamed over NAME once complete.
// Stores the new file's name (relative to DIR, with NAME's folder part) in *TEMPORARY.
int SafeCreateTemporaryAt(int dir, const char* name, mode_t mode, std::string* temporary);

// Opens PATH as an O_PATH descriptor without following a symbolic link in any component: the
// walk starts at the root (or the working folder for a relative path) and opens each folder on
// the way with O_NOFOLLOW | O_DIRECTORY, the last component with O_NOFOLLOW (a link there is
// opened as the link itself; callers check its type). For changes to the object made through
// its descriptor ("/proc/self/fd/N"). -1 with errno (ENOTDIR or ELOOP for a link on the way).
int OpenPathWithoutLinks(const char* path);

}  // namespace platform
