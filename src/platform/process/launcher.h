#pragma once

#include <string>
#include <vector>

#include "platform/identity/identity.h"

// Starting other programs. A program gets its arguments as a vector, never through a shell
// or a command line, so every argument arrives exactly as given. The program is started in
// the background; the launcher never leaves a child behind that nobody waits for.
namespace platform::process {

struct LaunchRequest {
    std::string program;                 // the file to run
    std::vector<std::string> arguments;  // without the program itself
    std::string workingFolder;           // empty: this process's current folder
    bool hidden = false;                 // no window to show on Linux; kept for the fakes
    bool foregroundOwner = false;        // likewise
};

enum class LaunchVerb {
    kOpen,   // as this user, with this process's rights
    kRunAs,  // with raised rights, through the elevation helper
};

// The seam: the real implementation is the default, tests install another.
class Launcher {
  public:
    virtual ~Launcher() = default;

    // True once the program has started. kRunAs runs "helper /usr/bin/env
    // ZV_MACHINE_ROOT=<root> ZV_ELEVATION_NOTICE=<notice> PROGRAM ARGS...", so the raised copy
    // uses this machine root even when the helper clears the environment (a program in a
    // folder whose name holds '=' is run as "env -C FOLDER ZV_MACHINE_ROOT=<root> ... ./NAME
    // ARGS...", since env reads such a word as a variable; one whose own name holds '=' is
    // refused). It waits, with no time-out, until the program has removed the notice
    // (elevation_notice.h) or the helper has ended: a helper that ends with status 0 has handed
    // the program on; one that ends otherwise without starting it (refused, prompt dismissed)
    // is a failed launch. False when it could not be started, or for kRunAs when there is no
    // elevation helper or machine root, or the helper ended so.
    virtual bool Launch(LaunchVerb verb, const LaunchRequest& request) = 0;

    // Starts the program as another user, from a root process: supplementary groups, group
    // and user are set to the account's. Nothing of root's reaches it: its environment is
    // built from the account (HOME, USER, LOGNAME, SHELL, a default PATH) plus the display,
    // locale and stand-in machine variables (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, LANG,
    // LANGUAGE, LC_*, ZV_MACHINE_ROOT, ZV_HEADLESS, ZV_SCREENSHOT_DIR), and no descriptor
    // above 2 stays open. Refused for uid 0 (and when the rights cannot be dropped for good),
    // so nothing then starts.
    virtual bool LaunchAsUser(const identity::UserAccount& user, const LaunchRequest& request) = 0;
};

// fork twice and exec: the program becomes a child of the system's reaper at once, so this
// process keeps no zombie; a pipe that closes on exec reports whether the exec worked.
class PosixLauncher : public Launcher {
  public:
    bool Launch(LaunchVerb verb, const LaunchRequest& request) override;
    bool LaunchAsUser(const identity::UserAccount& user, const LaunchRequest& request) override;
};

// The launcher in use: the real one unless a test installed another.
Launcher& CurrentLauncher();

// Installs another launcher (kept by the caller while installed); null restores the real one.
// Meant for tests, at points where no other thread uses it.
void SetLauncher(Launcher* launcher);

}  // namespace platform::process
