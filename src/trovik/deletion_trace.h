#pragma once

namespace Zelvarn::Trovik {

// When the settings name a deletion trace file, appends the archive's name and the current
// call stack to it.
void WriteDeletionTrace(const char* archiveName);

}  // namespace Zelvarn::Trovik
