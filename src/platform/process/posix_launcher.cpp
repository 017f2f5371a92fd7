#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/machine/machine_root.h"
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
    SpawnPlan plan;
    if (verb == LaunchVerb::kRunAs) {
        std::string helper;
        if (!identity::CurrentIdentity().FindElevationHelper(&helper)) return false;
        // Helpers such as pkexec clear the environment; the elevated copy must still find the
        // same machine (registry, common data), and nothing else is added to its command line.
        std::string root;
        if (!machine::MachineRoot(&root)) return false;
        std::vector<std::string> leading = {"/usr/bin/env", "ZV_MACHINE_ROOT=" + root, program};
        // env takes every word with a '=' before the program for a variable, so a program in
        // such a folder is reached from its folder; a program whose own name has one cannot be.
        if (program.find('=') != std::string::npos) {
            const size_t slash = program.rfind('/');
            const std::string name = program.substr(slash + 1);
            if (name.find('=') != std::string::npos) return false;
            leading = {"/usr/bin/env", "-C", program.substr(0, slash + 1),
                       "ZV_MACHINE_ROOT=" + root, "./" + name};
        }
        plan = PlanFor(Absolute(helper), leading, request);
    } else {
        plan = PlanFor(program, {}, request);
    }
    Finish(&plan);
    return Spawn(plan);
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
