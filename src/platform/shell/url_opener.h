#pragma once

#include <string>

// Opening a link in the user's browser.
namespace platform::shell {

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Hands the URL to the desktop's opener; true when that was started.
    virtual bool Open(const std::string& url) = 0;
};

// Runs "xdg-open URL" from PATH with the URL as its one argument (no shell), for http and
// https URLs only, and reaps it in the background.
UrlOpener& RealUrlOpener();

// The opener in use: the real one unless a test installed another.
UrlOpener& CurrentUrlOpener();

// Installs another (kept by the caller while installed); null restores the real one. Meant for
// tests.
void SetUrlOpener(UrlOpener* opener);

// An absolute http or https URL (scheme in any case) without spaces or control characters.
bool IsWebUrl(const std::string& url);

}  // namespace platform::shell
