#pragma once

#include <string>
#include <string_view>

// Joining and probing paths of the setup's folders.
namespace Bootstrapper {

// Characters a joined path may have.
inline constexpr size_t kMaxJoinedPath = 260;

// The folder, a separator and the name without its leading separators, every separator in the
// style of the first one. Empty when the folder is empty (a folder that could not be had) or
// the result would be longer than 260 characters, so a cut path is never used.
std::string JoinPath(std::string_view name, std::string_view folder);

// JoinPath of a relative name whose components are looked up in their folders without regard
// to ASCII letter case, the way Windows finds "DISC.ID" for "disc.id": an exact match wins,
// then the first entry of the folder that equals the component in another case. A component
// that is not found stays as written, so the path then names nothing.
std::string ProbePath(std::string_view folder, std::string_view name);

}  // namespace Bootstrapper
