/*
 * Stops null and whatever IsWebUrl rejects before the platform's opener is asked, then returns the
 * opener's own answer.
 */
#include "url/open_url_with_shell.h"

#include <string>

#include "platform/shell/url_opener.h"

namespace Zelvarn::URL {

bool OpenURLWithShell(const char* url) {
    if (!url) return false;
    std::string text(url);
    if (!platform::shell::IsWebUrl(text)) return false;
    return platform::shell::CurrentUrlOpener().Open(text);
}

}  // namespace Zelvarn::URL
