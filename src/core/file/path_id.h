#pragma once

#include <cstdint>
#include <string>

// Ids for paths: every spelling of one path (either separator, any case, with or without a
// trailing separator, relative or full) gets the same id. Ids start at 1 and are never reused
// within a run; 0 means the path has no full form.
namespace Zelvarn::File {

uint32_t GetPathId(const char* path);
// Forgets every path but keeps counting.
void ClearPathIdCache();
// The full path with '/' separators, or the empty text.
std::string ToFullPath(const char* path);

// Frees the cache's maps (the shutdown of "Zelvarn::Inode").
void FreePathIdCache();

}  // namespace Zelvarn::File
