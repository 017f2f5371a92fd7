/*
 * Opens web links by starting xdg-open, and lets tests put another opener in its place.
 * CurrentUrlOpener gives the installed opener or else the real one, which checks the URL with
 * IsWebUrl before starting a process.
 */
#include "platform/shell/url_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern char** environ;

namespace platform::shell {
namespace {

class XdgOpener : public UrlOpener {
  public:
    bool Open(const std::string& url) override {
        // Comes before any process is started; a URL that passes begins with "http", so it cannot
        // be read as an option.
        if (!IsWebUrl(url)) return false;
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) return false;
        // Gives the child an empty standard input, so it cannot take input meant for this program.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::string program = "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        int error = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) return false;
        // The opener may outlive the call (some stay until the browser exits); nobody waits
        // for it, but it must not stay behind as a zombie.
        std::thread([pid] {
            int status = 0;
            // Retries when a signal interrupts the wait, as the child would otherwise stay
            // unreaped.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        // Says that the process was started, not that a browser showed the page.
        return true;
    }
};

std::atomic<UrlOpener*> installed{nullptr};

}  // namespace

bool IsWebUrl(const std::string& url) {
    size_t prefix = 0;
    if (strncasecmp(url.c_str(), "http://", 7) == 0) {
        prefix = 7;
    } else if (strncasecmp(url.c_str(), "https://", 8) == 0) {
        prefix = 8;
    } else {
        return false;
    }
    if (url.size() == prefix) return false;
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass. A NUL is refused, which keeps
    // c_str() from cutting the URL short.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

UrlOpener& RealUrlOpener() {
    static XdgOpener* opener = new XdgOpener();
    return *opener;
}

UrlOpener& CurrentUrlOpener() {
    // Pairs with the release store in SetUrlOpener, so a thread that sees the pointer also sees
    // the opener constructed.
    UrlOpener* opener = installed.load(std::memory_order_acquire);
    return opener ? *opener : RealUrlOpener();
}

void SetUrlOpener(UrlOpener* opener) {
    installed.store(opener, std::memory_order_release);
}

}  // namespace platform::shell
