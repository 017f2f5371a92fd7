#pragma once

#include <string>
#include <string_view>

namespace Bootstrapper {

// The region of a locale ("US", "EU", "KR", "CN", "SG"), the locale compared without regard
// to case; "US" for a locale the table lacks.
std::string RegionForLocale(std::string_view locale);

}  // namespace Bootstrapper
