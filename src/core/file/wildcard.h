#pragma once

namespace Zelvarn::File {

// "*" matches any run of characters, an empty one too; "?" exactly one character; "\" makes
// the next pattern character literal (at the end of the pattern it is itself literal); all
// other characters compare without regard to case. True when pattern and name end together.
bool WildcardMatch(const char* name, const char* pattern);

}  // namespace Zelvarn::File
