#pragma once

namespace Zelvarn::System {

// True for Windows versions above 5.1 (XP): Vista, 7, 8 and later.
bool IsNewerThanWindowsXP();

}  // namespace Zelvarn::System
