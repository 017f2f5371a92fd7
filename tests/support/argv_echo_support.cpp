/*
 * Starts the echo helper and reads back what it wrote. HeldHelper spawns it with the reading end
 * of a pipe and waits for its record through WaitForEchoRecord, which polls ReadEchoRecord; Stop
 * then kills and reaps it. HasChildren looks at ended children without reaping them, so a later
 * wait still finds them.
 */
#include "support/argv_echo_support.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace zvtest {
namespace {

// Accepts the prefix followed by digits only: with "pid=", the field "pid=42" gives 42, while
// "pid=" and "pid=4x" fail. A failure can leave a partial number in *value.
bool TakeNumber(std::string_view field, std::string_view prefix, uint64_t* value) {
    if (!field.starts_with(prefix)) return false;
    field.remove_prefix(prefix.size());
    if (field.empty()) return false;
    *value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

bool ReadEchoRecord(const std::filesystem::path& path, EchoRecord* record) {
    std::string bytes = ReadFile(path);
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        // A last field without its NUL means the text is cut short, so the whole record is
        // refused.
        if (end == std::string::npos) return false;
        fields.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    // Six fixed fields come before the arguments, so argc=2 calls for exactly 8 fields.
    if (fields.size() < 6) return false;
    uint64_t uid, gid, pid, argc;
    if (!TakeNumber(fields[0], "uid=", &uid) || !TakeNumber(fields[1], "gid=", &gid) ||
        !TakeNumber(fields[2], "pid=", &pid) || !fields[3].starts_with("cwd=") ||
        !fields[4].starts_with("home=") || !TakeNumber(fields[5], "argc=", &argc) ||
        fields.size() != 6 + argc)
        return false;
    // Nothing is stored until all checks have passed, so a failed read leaves the caller's record
    // unchanged.
    record->uid = static_cast<uint32_t>(uid);
    record->gid = static_cast<uint32_t>(gid);
    record->pid = static_cast<pid_t>(pid);
    record->cwd = fields[3].substr(4);
    record->home = fields[4].substr(5);
    record->argv.assign(fields.begin() + 6, fields.end());
    return true;
}

bool ReadEchoSurroundings(const std::filesystem::path& path, std::vector<std::string>* environment,
                          std::vector<int>* descriptors) {
    const std::string env = ReadFile(path.string() + ".env");
    const std::string fds = ReadFile(path.string() + ".fds");
    if (env.empty() || fds.empty()) return false;
    // Unlike the record, this output is replaced while parsing, so a failure on a cut-off entry
    // leaves it partly filled.
    environment->clear();
    for (size_t start = 0; start < env.size();) {
        const size_t end = env.find('\0', start);
        if (end == std::string::npos) return false;
        environment->push_back(env.substr(start, end - start));
        start = end + 1;
    }
    descriptors->clear();
    for (size_t start = 0; start < fds.size();) {
        size_t end = fds.find('\n', start);
        // A last line without a newline still counts; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = fds.size();
        descriptors->push_back(std::atoi(fds.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return true;
}

bool WaitForEchoRecord(const std::filesystem::path& path, EchoRecord* record,
                       std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ReadEchoRecord(path, record)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

HeldHelper::HeldHelper(const std::filesystem::path& program, const std::filesystem::path& out) {
    int ends[2];
    // Close-on-exec keeps the writing end out of the child. If the child held a copy, its own read
    // would never see the end of file.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    hold_ = ends[1];
    // The child's copy of the reading end, open across exec; any number but the parent's own.
    const int held = ends[0] == 3 ? 4 : 3;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back("ZV_ARGV_ECHO_OUT=" + out.string());
    environment.push_back("ZV_ARGV_ECHO_HOLD=" + std::to_string(held));
    std::vector<char*> envp;
    // These pointers lead into the strings, so environment must be complete by now and stay
    // unchanged until the spawn.
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives a copy without close-on-exec only when the two numbers differ; hence 3 is passed
    // on as 4, and any other number as 3.
    posix_spawn_file_actions_adddup2(&actions, ends[0], held);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    // pid_ is still -1 here, so Stop only closes the pipe.
    if (spawned != 0) {
        Stop();
        return;
    }
    pid_ = pid;
    EchoRecord record;
    if (!WaitForEchoRecord(out, &record)) Stop();
}

// Both members go back to -1, so the destructor may call this again after an explicit Stop.
void HeldHelper::Stop() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ <= 0) return;
    // Closing the pipe lets it go; the kill ends it even when it is stopped or slow to wake.
    ::kill(pid_, SIGKILL);
    // A signal can interrupt the wait; without the retry the child would stay a zombie.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool HasChildren(bool anyChild) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped by its owner, and WNOHANG returns at once with
    // si_pid 0 when children exist but none has ended.
    int options = WEXITED | WNOWAIT | WNOHANG;
    if (::waitid(P_ALL, 0, &info, options) != 0) return false;  // ECHILD: none at all
    return anyChild || info.si_pid != 0;
}

}  // namespace zvtest
