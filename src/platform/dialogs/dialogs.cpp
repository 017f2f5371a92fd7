/*
 * Shows message boxes and folder pickers by running zenity or xmessage as child processes.
 * CurrentDialogs hands out the installed object, or else picks the desktop or headless one from
 * the environment on each call. The desktop one looks for a helper on PATH, gives its texts to
 * RunHelper, and turns the exit status and first output line into a result. RunHelper keeps a
 * fixed order: spawn, write the input, read the output to its end, then reap the child, so a
 * dialog call blocks its thread until then.
 */
#include "platform/dialogs/dialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>

extern char** environ;

namespace platform::dialogs {
namespace {

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    size_t start = 0;
    // The bound is inclusive so that the last piece ends the loop by itself: "/a:/b" has size 5,
    // gives "/a" (start 0) and "/b" (start 3), then start becomes 6. Empty pieces are skipped, not
    // taken as the working folder.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string folder = all.substr(start, end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

class Desktop : public Dialogs {
  public:
    void ShowMessage(const std::string& caption, const std::string& text) override {
        // Any status from 0 up counts as shown, however the box was closed; only -1 from RunHelper
        // moves on to the next way.
        if (OnPath("zenity") &&
            RunHelper("zenity", {"--warning", "--no-markup", "--title", caption, "--text", text},
                      "", nullptr) >= 0)
            return;
        // xmessage reads the text from standard input, so a leading "-" is never an option.
        if (OnPath("xmessage") &&
            RunHelper("xmessage", {"-title", caption, "-center", "-file", "-"}, text, nullptr) >= 0)
            return;
        std::cerr << caption << ": " << text << '\n';
    }

    PickResult PickFolder(const std::string& start, const std::string& title,
                          const std::string& okLabel, std::string& chosen) override {
        if (!OnPath("zenity")) return PickResult::kUnavailable;
        std::vector<std::string> args = {"--file-selection", "--directory", "--title", title};
        if (!okLabel.empty()) args.insert(args.end(), {"--ok-label", okLabel});
        // The trailing slash makes zenity open the folder itself instead of selecting it inside
        // its parent.
        if (!start.empty()) args.push_back("--filename=" + start + "/");
        return Pick(args, chosen);
    }

    PickResult PickFolderLegacy(const std::string& start, const std::string& title,
                                std::string& chosen) override {
        // Unlike PickFolder, a missing zenity is a cancel here: this is already the fallback, so a
        // caller that tried both has its final answer.
        if (!OnPath("zenity")) return PickResult::kCancelled;
        std::vector<std::string> args = {"--file-selection", "--directory", "--title", title};
        if (!start.empty()) args.push_back("--filename=" + start + "/");
        return Pick(args, chosen);
    }

  private:
    // Maps a helper run to a result: -1 is unavailable, a nonzero status or an empty first line is
    // a cancel. The caller's chosen is written only on success, so it keeps its old value
    // otherwise.
    static PickResult Pick(const std::vector<std::string>& args, std::string& chosen) {
        std::string output;
        const int status = RunHelper("zenity", args, "", &output);
        if (status < 0) return PickResult::kUnavailable;
        std::string line = FirstLine(output);
        if (status != 0 || line.empty()) return PickResult::kCancelled;
        chosen = line;
        return PickResult::kChosen;
    }
};

class Headless : public Dialogs {
  public:
    void ShowMessage(const std::string& caption, const std::string& text) override {
        std::cerr << caption << ": " << text << '\n';
    }
    PickResult PickFolder(const std::string&, const std::string&, const std::string&,
                          std::string&) override {
        return PickResult::kUnavailable;
    }
    PickResult PickFolderLegacy(const std::string&, const std::string&, std::string&) override {
        return PickResult::kCancelled;
    }
};

// Not owned; null means that CurrentDialogs decides from the environment.
std::atomic<Dialogs*> g_installed{nullptr};

}  // namespace

int RunHelper(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& input, std::string* output) {
    // Named from the helper's side: it reads in[0] and writes out[1], while this process writes
    // in[1] and reads out[0].
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All four pipe ends close on exec, and the copies made as descriptors 0 and 1 are what the
    // helper keeps. Were it to inherit in[1], it would not see its own input end.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The helper's ends must be closed here too: an open out[1] would keep the read loop below
    // from reaching end of file, and an open in[0] would keep a write from failing with EPIPE once
    // the helper is gone.
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        return -1;
    }
    // The input is small (a message); a helper that does not read it is not waited on.
    size_t written = 0;
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE pending before the first write is somebody else's. Pending signals of one kind
    // merge, so it could not be told from ours and is left in place.
    const bool pipeSignalWaiting = sigismember(&pending, SIGPIPE) == 1;
    while (written < input.size()) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE && !pipeSignalWaiting) {
            // The helper ended without reading: take the signal this write raised, which
            // would otherwise end this process once it is unblocked.
            const timespec none{};
            while (sigtimedwait(&blocked, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(in[1]);
    std::string collected;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past 1 MiB is still read but dropped, so the helper does not block on a full
        // pipe. The size is tested before appending, so the text can pass the limit by less than
        // one buffer.
        if (collected.size() < (1u << 20)) collected.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (output) *output = std::move(collected);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A helper ended by a signal did start, so it must not answer -1: ShowMessage takes 128 as
    // shown and Pick as a cancel.
    return 128;
}

std::string FirstLine(const std::string& output) {
    std::string line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

Dialogs& DesktopDialogs() {
    static Desktop desktop;
    return desktop;
}

Dialogs& HeadlessDialogs() {
    static Headless headless;
    return headless;
}

Dialogs& CurrentDialogs() {
    if (Dialogs* installed = g_installed.load()) return *installed;
    const char* display = std::getenv("DISPLAY");
    const char* headless = std::getenv("ZV_HEADLESS");
    // An empty DISPLAY counts as none, and ZV_HEADLESS must be exactly "1"; "true" or "0" leaves
    // the desktop dialogs in use.
    const bool useHeadless = !display || !*display || (headless && std::string(headless) == "1");
    return useHeadless ? HeadlessDialogs() : DesktopDialogs();
}

void SetDialogs(Dialogs* dialogs) {
    g_installed.store(dialogs);
}

}  // namespace platform::dialogs
