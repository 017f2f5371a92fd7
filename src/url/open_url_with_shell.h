#pragma once

namespace Zelvarn::URL {

// Opens an http or https link in the user's browser through the platform's opener. Any other
// URL (file:// included) is refused with false.
bool OpenURLWithShell(const char* url);

}  // namespace Zelvarn::URL
