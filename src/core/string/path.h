#pragma once

#include <cstddef>

// Paths with '/' and '\' as separators. A path keeps one separator style: the style of its
// first separator, '\' when it has none. Functions that build a path answer false when the
// result does not fit and leave the empty text then, so a cut path is never used.
namespace Zelvarn::String {

inline bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The text after the last separator, the path itself without one, "" for null.
const char* FindFileName(const char* path);
// The last '.' of the file name plus skip (0: the dot, 1: after it); the end of the text when
// the file name has no dot; "" for null.
const char* FindExtension(const char* path, size_t skip);

struct SplitPathOutput {
    size_t folderSize;
    char* file;
    size_t fileSize;
};
// The folder part (up to and including the last separator) goes to folder, the rest to
// output.file; a null path empties both. Null buffers are skipped. False when a part does
// not fit; that part is then empty.
bool SplitPath(const SplitPathOutput& output, const char* path, char* folder);

// Adds the separator (0: the path's own style) unless the text already ends with it; a
// trailing separator of the other kind is replaced. False when it does not fit (size below 2
// included); the text is unchanged then.
bool AddTrailingSeparator(char* buffer, size_t size, char separator);
// Removes one trailing '/' or '\'.
void StripTrailingSeparator(char* path);
// Copies the text, making every separator from the first one on like the first one.
// Destination and source may be the same buffer.
bool NormalizeSeparators(char* destination, const char* source, size_t size);
// base, its trailing separator (when base is not empty), then tail without its leading
// separators, all in the base's style. Destination and base may be the same buffer.
bool JoinPath(char* destination, size_t size, const char* base, const char* tail);
bool ToForwardSlashes(char* destination, const char* source, size_t size);
bool ToBackslashes(char* destination, const char* source, size_t size);

}  // namespace Zelvarn::String
