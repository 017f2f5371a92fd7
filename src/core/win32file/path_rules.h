#pragma once

#include <cstddef>
#include <cstdint>

// Text rules for paths, with '/' and '\' both taken as separators.
namespace Zelvarn::File {

// Longest paths the native layer hands to the system, in characters: 1,023 for opening, 1,024
// for the other path calls; buffers of kNativePathBuffer bytes hold either.
inline constexpr size_t kMaxNativePath = 1023;
inline constexpr size_t kMaxNativePathLong = 1024;
inline constexpr size_t kNativePathBuffer = kMaxNativePathLong + 1;
// Characters of the caller buffers for the working folder and full paths, terminator included.
inline constexpr size_t kPathBufferSize = 260;

// Copies the path with every '\' made '/'; false (and out empty) when it is null or longer
// than `limit` characters, so a cut path is never used. out holds limit + 1 bytes.
bool ToNativePath(const char* path, char* out, size_t limit);

// "C:/x" 3, "C:x" 2, "//server/share/x" 15 (the whole length plus one without a '/' after
// the share), "/x" 1, anything else 0.
uint32_t RootLength(const char* path);

// Begins with a root: a separator ("/x", "//x"), or a letter, ':' and a separator.
bool IsAbsolutePathText(const char* path);

// The full path of `path` taken from `cwd`, with '/' separators, "." and ".." resolved by the
// text alone (no link is followed, nothing need exist), runs of separators made one and a
// trailing '/' kept. False when it does not fit in size bytes.
bool LexicalFullPath(const char* cwd, const char* path, char* out, size_t size);

}  // namespace Zelvarn::File
