#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"
#include "platform/machine/machine_root.h"
#include "platform/process/elevation_notice.h"
#include "platform/process/launcher.h"

extern char** environ;

namespace platform::process {
namespace {

// Everything the children need, prepared before the fork: after it only async-signal-safe
// calls are made.
struct SpawnPlan {
    std::string program;
    std::vector<std::string> argumentTexts;
    std::vector<char*> argv;
    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;  // empty: this process's environment
    std::string workingFolder;
    bool dropRights = false;
    bool closeDescriptors = false;  // every descriptor above 2
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // kRunAs: the folder and full path of the notice the raised program removes once it runs.
    std::string noticeFolder;
    std::string noticePath;
};

std::string Absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return path;
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd + "/" + path;
}

void Finish(SpawnPlan* plan) {
    plan->argv.clear();
    for (std::string& text : plan->argumentTexts) plan->argv.push_back(text.data());
    plan->argv.push_back(nullptr);
    if (!plan->environmentTexts.empty()) {
        for (std::string& text : plan->environmentTexts) plan->envp.push_back(text.data());
        plan->envp.push_back(nullptr);
    }
}

// What a program started for a user inherits: its account, and of this process's environment
// only what names the display, the locale and the stand-in machine.
std::vector<std::string> UserEnvironment(const identity::UserAccount& user) {
    constexpr std::string_view kKept[] = {"DISPLAY=",        "XAUTHORITY=", "WAYLAND_DISPLAY=",
                                          "LANG=",           "LANGUAGE=",   "LC_",
                                          "ZV_MACHINE_ROOT=", "ZV_HEADLESS=", "ZV_SCREENSHOT_DIR="};
    std::vector<std::string> texts = {
        "HOME=" + user.home,
        "USER=" + user.name,
        "LOGNAME=" + user.name,
        "SHELL=" + (user.shell.empty() ? std::string("/bin/sh") : user.shell),
        "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        for (std::string_view kept : kKept) {
            if (text.starts_with(kept)) {
                texts.emplace_back(text);
                break;
            }
        }
    }
    return texts;
}

// Closes the descriptors first..last; async-signal-safe.
void CloseRange(unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    struct rlimit limit;
    rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (end > 65536) end = 65536;
    if (last < end) end = static_cast<rlim_t>(last) + 1;
    for (rlim_t fd = first; fd < end; ++fd) ::close(static_cast<int>(fd));
}

void Report(int fd, int error) {
    ssize_t ignored = ::write(fd, &error, sizeof error);
    (void)ignored;
}

[[noreturn]] void RunChild(const SpawnPlan& plan, int reportFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan.dropRights) {
        if (::setgroups(plan.groups.size(), plan.groups.data()) != 0 ||
            ::setresgid(plan.gid, plan.gid, plan.gid) != 0 ||
            ::setresuid(plan.uid, plan.uid, plan.uid) != 0) {
            Report(reportFd, errno);
            _exit(127);
        }
        // The rights must be gone for good before anything of the user's runs.
        if (::getuid() == 0 || ::geteuid() == 0 || ::setuid(0) == 0) {
            Report(reportFd, EPERM);
            _exit(127);
        }
    }
    if (!plan.workingFolder.empty() && ::chdir(plan.workingFolder.c_str()) != 0) {
        Report(reportFd, errno);
        _exit(127);
    }
    if (plan.closeDescriptors) {
        // The report pipe closes on exec by itself; everything else of this process goes now.
        const unsigned report = static_cast<unsigned>(reportFd);
        if (report > 3) CloseRange(3, report - 1);
        CloseRange(report + 1, ~0U);
    }
    char** envp = plan.envp.empty() ? environ : const_cast<char**>(plan.envp.data());
    ::execve(plan.program.c_str(), plan.argv.data(), envp);
    Report(reportFd, errno);
    _exit(127);
}

bool NoticeLeft(const SpawnPlan& plan) {
    struct stat status;
    return ::lstat(plan.noticePath.c_str(), &status) == 0 || errno != ENOENT;
}

// In the middle process: waits until the raised program has removed its notice, or the
// helper has ended. No time-out while the helper runs: a person may be reading its prompt.
// 0 when the program started; a helper that ends with status 0 has handed it on. Otherwise
// ECANCELED, as for a declined prompt. Async-signal-safe.
int WaitForStart(const SpawnPlan& plan, pid_t helper) {
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, helper, 0));
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0 && ::inotify_add_watch(watch, plan.noticeFolder.c_str(),
                                          IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                              IN_ONLYDIR) < 0) {
        ::close(watch);
        watch = -1;
    }
    int status = 0;
    bool reaped = false;  // and status is the helper's
    auto reap = [&] {
        pid_t got;
        while ((got = ::waitpid(helper, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped = got == helper;
    };
    while (NoticeLeft(plan)) {
        if (exited < 0) break;  // no process descriptors: wait for the helper alone
        struct pollfd fds[2] = {{exited, POLLIN, 0}, {watch, POLLIN, 0}};
        // Without a watch the notice is looked at a few times a second.
        const int ready = ::poll(fds, watch >= 0 ? 2 : 1, watch >= 0 ? -1 : 250);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && fds[1].revents) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        if (ready > 0 && fds[0].revents) break;
    }
    if (!NoticeLeft(plan)) return 0;
    reap();
    if (!NoticeLeft(plan)) return 0;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECANCELED;
}

bool Spawn(const SpawnPlan& plan) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        ::close(report[0]);
        pid_t child = ::fork();
        if (child < 0) {
            Report(report[1], errno);
            _exit(1);
        }
        if (child == 0) RunChild(plan, report[1]);
        if (!plan.noticePath.empty()) {
            const int error = WaitForStart(plan, child);
            if (error != 0) Report(report[1], error);
        }
        _exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // Every write end is closed once the program has started (close-on-exec) or failed.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return got == 0;
}

SpawnPlan PlanFor(const std::string& program, const std::vector<std::string>& leading,
                  const LaunchRequest& request) {
    SpawnPlan plan;
    plan.program = program;
    plan.argumentTexts.push_back(program);
    plan.argumentTexts.insert(plan.argumentTexts.end(), leading.begin(), leading.end());
    plan.argumentTexts.insert(plan.argumentTexts.end(), request.arguments.begin(),
                              request.arguments.end());
    plan.workingFolder = request.workingFolder;
    return plan;
}

}  // namespace

bool PosixLauncher::Launch(LaunchVerb verb, const LaunchRequest& request) {
    if (request.program.empty()) return false;
    // The working folder changes before the exec, so relative paths are fixed first.
    std::string program = Absolute(request.program);
    if (verb != LaunchVerb::kRunAs) {
        SpawnPlan plan = PlanFor(program, {}, request);
        Finish(&plan);
        return Spawn(plan);
    }
    std::string helper;
    if (!identity::CurrentIdentity().FindElevationHelper(&helper)) return false;
    // Helpers such as pkexec clear the environment; the elevated copy must still find the
    // same machine (registry, common data), and nothing else is added to its command line.
    std::string root;
    if (!machine::MachineRoot(&root)) return false;
    // env takes every word with a '=' before the program for a variable, so a program in
    // such a folder is reached from its folder; a program whose own name has one cannot be.
    const size_t slash = program.rfind('/');
    const std::string name = program.substr(slash + 1);
    if (name.find('=') != std::string::npos) return false;
    // The raised program removes this file once it runs (see elevation_notice.h).
    const int folder = OpenPathWithoutLinks(root.c_str());
    if (folder < 0) return false;
    std::string notice;
    const int file = SafeCreateTemporaryAt(folder, "elevation", 0600, &notice);
    if (file < 0) {
        ::close(folder);
        return false;
    }
    ::close(file);
    const std::vector<std::string> variables = {
        "ZV_MACHINE_ROOT=" + root, std::string(kElevationNoticeVariable) + "=" + root + "/" + notice};
    std::vector<std::string> leading = {"/usr/bin/env"};
    if (program.find('=') != std::string::npos) {
        leading.insert(leading.end(), {"-C", program.substr(0, slash + 1)});
        leading.insert(leading.end(), variables.begin(), variables.end());
        leading.push_back("./" + name);
    } else {
        leading.insert(leading.end(), variables.begin(), variables.end());
        leading.push_back(program);
    }
    SpawnPlan plan = PlanFor(Absolute(helper), leading, request);
    plan.noticeFolder = root;
    plan.noticePath = root + "/" + notice;
    Finish(&plan);
    const bool launched = Spawn(plan);
    Files().UnlinkAt(folder, notice.c_str());
    ::close(folder);
    return launched;
}

bool PosixLauncher::LaunchAsUser(const identity::UserAccount& user, const LaunchRequest& request) {
    if (request.program.empty() || user.uid == 0 || user.uid == identity::kNoId ||
        user.gid == identity::kNoId)
        return false;
    SpawnPlan plan = PlanFor(Absolute(request.program), {}, request);
    plan.dropRights = true;
    plan.uid = user.uid;
    plan.gid = user.gid;
    plan.groups.assign(user.groups.begin(), user.groups.end());
    plan.closeDescriptors = true;
    plan.environmentTexts = UserEnvironment(user);
    Finish(&plan);
    return Spawn(plan);
}

}  // namespace platform::process
